#include "updater/check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/crypto.h"

namespace tolm::updater {

namespace {

struct BusyFlag {
    std::atomic<bool>& busy;
    ~BusyFlag() { busy.store(false); }
};

// A temporary in the image's folder that goes away unless it was renamed.
struct TempFile {
    std::filesystem::path path;
    int fd = -1;
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!path.empty()) ::unlink(path.c_str());
    }
};

std::expected<void, int> make_temp(const std::filesystem::path& image, TempFile& out) {
    std::string pattern = (image.parent_path() / (std::string(kTempPrefix) + "XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    out.fd = fd;
    out.path = pattern;
    return {};
}

}  // namespace

UpdateState State::current() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool State::store(const UpdateState& state) {
    std::lock_guard lock(mutex_);
    const bool changed = !(state_ == state);
    state_ = state;
    return changed;
}

void State::set_notes(std::string version, std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    notes_ = std::make_pair(std::move(version), std::move(text));
}

std::optional<std::pair<std::string, std::optional<std::string>>> State::notes() const {
    std::lock_guard lock(mutex_);
    return notes_;
}

void State::set_source(Source source) {
    std::lock_guard lock(mutex_);
    source_ = std::move(source);
}

std::optional<Source> State::source() const {
    std::lock_guard lock(mutex_);
    return source_;
}

void State::set_restart_image(std::string image) {
    std::lock_guard lock(mutex_);
    restart_image_ = std::move(image);
}

std::optional<std::string> State::restart_image() const {
    std::lock_guard lock(mutex_);
    return restart_image_;
}

bool State::record_launched_as(std::optional<ExeIdentity> identity) {
    std::lock_guard lock(mutex_);
    if (launch_recorded_) return false;
    launch_recorded_ = true;
    launched_as_ = identity;
    return true;
}

std::optional<ExeIdentity> State::launched_as() const {
    std::lock_guard lock(mutex_);
    return launched_as_;
}

State& state(platform::App& app) { return *app.managed<State>(); }

UpdateState current(platform::App& app) { return state(app).current(); }

std::optional<std::string> staged_version() { return std::nullopt; }

std::expected<std::optional<std::string>, std::string> apply_staged() {
    // Updates are written over the image in place; nothing is ever staged.
    return std::optional<std::string>();
}

std::expected<void, std::string> apply_staged_then_restart(
    const ApplyStaged& apply, const std::function<void(const std::string& line)>& log,
    const std::function<void()>& restart) {
    auto installed = apply();
    if (!installed) return std::unexpected(installed.error());
    if (*installed) log("[update] installed " + **installed + "; restarting");
    restart();
    return {};
}

namespace {

using K = UpdateState::Kind;

// One check, step by step. A step that ends the check gives its result
// (none: the check goes on).
class Check {
  public:
    Check(State& state, CheckIo& io, CheckMode mode)
        : state_(state), io_(io), mode_(mode), manual_(mode != CheckMode::Background) {}

    bool run() {
        if (auto ended = answer_from_state()) return *ended;
        if (state_.busy.exchange(true)) {
            if (manual_) io_.emit(now_, manual_, none_);
            return true;
        }
        BusyFlag clear_busy{state_.busy};
        snapshot_ = state_.current();
        if (manual_) io_.publish(UpdateState::of(K::Checking), manual_, none_);
        auto release = newer_release();
        if (!release) return release.error();
        version_ = release->version;
        if (auto ended = offer(*release)) return *ended;
        // The payload goes straight into a temporary beside the image, so it
        // is never held whole in memory and the final rename stays on one disk.
        TempFile payload;
        auto verified = download(*release, payload);
        if (!verified) return verified.error();
        return install(*verified, payload);
    }

  private:
    struct Verified {
        platform::crypto::minisign::PublicKey key;
        platform::crypto::minisign::Signature signature;
    };

    // What the check answers before it asks the feed: no image or key, a
    // restart already waiting, or a capture in the way.
    std::optional<bool> answer_from_state() {
        image_ = io_.image ? io_.image() : std::nullopt;
        // A build without a key can verify nothing, so it is no better placed
        // than a copy outside its image: it never asks the feed.
        if (!image_ || io_.public_key.empty()) {
            io_.publish(UpdateState::of(K::Unsupported), manual_, none_);
            return true;
        }
        now_ = state_.current();
        if (now_.kind == K::Ready) {
            if (mode_ == CheckMode::Install) {
                if (io_.busy())
                    io_.emit(now_, manual_, finish_);
                else
                    io_.restart();
            } else {
                io_.emit(now_, manual_, none_);
            }
            return true;
        }
        if (io_.busy()) {
            if (mode_ == CheckMode::Install) {
                io_.emit(now_, manual_, finish_);
                return false;
            }
            if (mode_ == CheckMode::Background) return false;
        }
        return std::nullopt;
    }

    // The feed's release when it is newer than this build; else the check's
    // result, already published.
    std::expected<Release, bool> newer_release() {
        auto reply = io_.fetch_feed();
        if (!reply) return std::unexpected(fail_check(reply.error()));
        if (reply->status == 204) {
            io_.publish(UpdateState::of(K::UpToDate), manual_, none_);
            return std::unexpected(true);
        }
        if (reply->status < 200 || reply->status > 299)
            return std::unexpected(
                fail_check("the feed answered " + std::to_string(reply->status)));
        auto release = parse_manifest(reply->body);
        if (!release) return std::unexpected(fail_check(release.error()));
        const auto running = parse_version(io_.running_version);
        const auto offered = parse_version(release->version);
        if (!running || !offered || compare_versions(*offered, *running) <= 0) {
            io_.publish(UpdateState::of(K::UpToDate), manual_, none_);
            return std::unexpected(true);
        }
        return std::move(*release);
    }

    // Offers the release, or goes on to fetch it when the member may swap the
    // image or asked to install and no capture is in the way.
    std::optional<bool> offer(const Release& release) {
        state_.set_notes(version_, release.notes);
        const bool swap = can_swap_without_password(*image_);
        const bool busy = io_.busy();
        const bool go = swap || mode_ == CheckMode::Install;
        if (!go || busy) {
            io_.publish(UpdateState::of(K::Available, version_), manual_,
                        busy && mode_ == CheckMode::Install ? finish_ : none_);
            return !go && !busy;
        }
        io_.publish(UpdateState::of(K::Downloading, version_), manual_, none_);
        return std::nullopt;
    }

    // The payload in `payload`, its signature checked.
    std::expected<Verified, bool> download(const Release& release, TempFile& payload) {
        if (auto made = make_temp(*image_, payload); !made) {
            const int err = made.error();
            return std::unexpected(install_failed({err == EACCES || err == EPERM || err == EROFS
                                                       ? InstallErrorKind::PermissionDenied
                                                       : InstallErrorKind::Other,
                                                   std::strerror(err)}));
        }
        auto key = platform::crypto::minisign::parse_public_key(io_.public_key);
        if (!key) return std::unexpected(download_failed(key.error()));
        auto signature = platform::crypto::minisign::parse_signature(release.signature);
        if (!signature) return std::unexpected(download_failed(signature.error()));
        if (auto got = io_.download(release.url, payload.fd); !got)
            return std::unexpected(download_failed(got.error()));
        if (::fsync(payload.fd) != 0) return std::unexpected(download_failed(std::strerror(errno)));
        if (auto ok = platform::crypto::minisign::verify_file(*key, *signature, payload.path); !ok)
            return std::unexpected(download_failed(ok.error()));
        return Verified{std::move(*key), std::move(*signature)};
    }

    // Swaps the image under the capture lock and waits for a restart.
    bool install(const Verified& verified, TempFile& payload) {
        if (io_.busy()) return available(finish_if_install());

        std::expected<void, InstallError> installed = std::unexpected(InstallError{});
        const bool ran = io_.with_capture_held([&] {
            // Checked again over the very bytes about to go in.
            if (auto ok = platform::crypto::minisign::verify_file(verified.key, verified.signature,
                                                                  payload.path);
                !ok) {
                installed = std::unexpected(InstallError{InstallErrorKind::Other, ok.error()});
                return;
            }
            state_.installing.store(true);
            installed = swap_image(*image_, payload.path, io_.max_entry);
            state_.installing.store(false);
        });
        if (!ran) return available(finish_if_install());
        if (!installed) return install_failed(installed.error());
        payload.path.clear();  // renamed into place or already removed by the swap
        state_.installed_in_place.store(true);
        io_.log("[update] installed " + version_ + "; waiting for a restart");
        io_.publish(UpdateState::of(K::Ready, version_), manual_, none_);
        return true;
    }

    std::optional<std::string> finish_if_install() const {
        return mode_ == CheckMode::Install ? finish_ : none_;
    }

    bool fail_check(const std::string& why) {
        io_.log("[update] check failed: " + why);
        io_.publish(snapshot_.kind == K::Checking ? UpdateState::idle() : snapshot_, manual_,
                    "Couldn\u2019t reach " + io_.service_host + " to check for updates.");
        return false;
    }

    bool available(const std::optional<std::string>& error) {
        io_.publish(UpdateState::of(K::Available, version_), manual_, error);
        return false;
    }

    bool install_failed(const InstallError& e) {
        io_.log("[update] install of " + version_ + " failed: " + e.text);
        return available(install_error_message(e, io_.service_host));
    }

    bool download_failed(const std::string& why) {
        io_.log("[update] download of " + version_ + " failed: " + why);
        return available(std::string(kDownloadFailed));
    }

    State& state_;
    CheckIo& io_;
    const CheckMode mode_;
    const bool manual_;
    const std::optional<std::string> finish_ = std::string(kFinishFirst);
    const std::optional<std::string> none_;
    std::optional<std::filesystem::path> image_;
    UpdateState now_;       // the state when the check began
    UpdateState snapshot_;  // the state once this check owns the busy flag
    std::string version_;   // the release's version
};

}  // namespace

bool check_with(State& state, CheckIo& io, CheckMode mode) { return Check(state, io, mode).run(); }

}  // namespace tolm::updater
