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

State& state(platform::App& app) { return *app.managed<State>(); }

UpdateState current(platform::App& app) { return state(app).current(); }

std::optional<std::string> staged_version() { return std::nullopt; }

bool check_with(State& state, CheckIo& io, CheckMode mode) {
    using K = UpdateState::Kind;
    const bool manual = mode != CheckMode::Background;
    const std::optional<std::string> finish = std::string(kFinishFirst);
    const std::optional<std::string> none;
    auto image = io.image ? io.image() : std::nullopt;
    // A build without a key can verify nothing, so it is no better placed
    // than a copy outside its image: it never asks the feed.
    if (!image || io.public_key.empty()) {
        io.publish(UpdateState::of(K::Unsupported), manual, none);
        return true;
    }
    const UpdateState now = state.current();
    if (now.kind == K::Ready) {
        if (mode == CheckMode::Install) {
            if (io.busy())
                io.emit(now, manual, finish);
            else
                io.restart();
        } else {
            io.emit(now, manual, none);
        }
        return true;
    }
    if (io.busy()) {
        if (mode == CheckMode::Install) {
            io.emit(now, manual, finish);
            return false;
        }
        if (mode == CheckMode::Background) return false;
    }
    if (state.busy.exchange(true)) {
        if (manual) io.emit(now, manual, none);
        return true;
    }
    BusyFlag clear_busy{state.busy};
    const UpdateState snapshot = state.current();
    if (manual) io.publish(UpdateState::of(K::Checking), manual, none);

    auto fail_check = [&](const std::string& why) {
        io.log("[update] check failed: " + why);
        io.publish(snapshot.kind == K::Checking ? UpdateState::idle() : snapshot, manual,
                   "Couldn\u2019t reach " + io.service_host + " to check for updates.");
        return false;
    };
    auto reply = io.fetch_feed();
    if (!reply) return fail_check(reply.error());
    if (reply->status == 204) {
        io.publish(UpdateState::of(K::UpToDate), manual, none);
        return true;
    }
    if (reply->status < 200 || reply->status > 299)
        return fail_check("the feed answered " + std::to_string(reply->status));
    auto release = parse_manifest(reply->body);
    if (!release) return fail_check(release.error());
    const auto running = parse_version(io.running_version);
    const auto offered = parse_version(release->version);
    if (!running || !offered || compare_versions(*offered, *running) <= 0) {
        io.publish(UpdateState::of(K::UpToDate), manual, none);
        return true;
    }
    const std::string v = release->version;
    state.set_notes(v, release->notes);
    const bool swap = can_swap_without_password(*image);
    const bool busy = io.busy();
    const bool go = swap || mode == CheckMode::Install;
    if (!go || busy) {
        io.publish(UpdateState::of(K::Available, v), manual,
                   busy && mode == CheckMode::Install ? finish : none);
        return !go && !busy;
    }
    io.publish(UpdateState::of(K::Downloading, v), manual, none);

    auto available = [&](const std::optional<std::string>& error) {
        io.publish(UpdateState::of(K::Available, v), manual, error);
        return false;
    };
    auto install_failed = [&](const InstallError& e) {
        io.log("[update] install of " + v + " failed: " + e.text);
        return available(install_error_message(e, io.service_host));
    };
    // The payload goes straight into a temporary beside the image, so it is
    // never held whole in memory and the final rename stays on one disk.
    TempFile payload;
    if (auto made = make_temp(*image, payload); !made) {
        const int err = made.error();
        return install_failed({err == EACCES || err == EPERM || err == EROFS
                                   ? InstallErrorKind::PermissionDenied
                                   : InstallErrorKind::Other,
                               std::strerror(err)});
    }
    auto download_failed = [&](const std::string& why) {
        io.log("[update] download of " + v + " failed: " + why);
        return available(std::string(kDownloadFailed));
    };
    auto key = platform::crypto::minisign::parse_public_key(io.public_key);
    if (!key) return download_failed(key.error());
    auto signature = platform::crypto::minisign::parse_signature(release->signature);
    if (!signature) return download_failed(signature.error());
    if (auto got = io.download(release->url, payload.fd); !got) return download_failed(got.error());
    if (::fsync(payload.fd) != 0) return download_failed(std::strerror(errno));
    if (auto ok = platform::crypto::minisign::verify_file(*key, *signature, payload.path); !ok)
        return download_failed(ok.error());

    if (io.busy()) return available(mode == CheckMode::Install ? finish : none);

    std::expected<void, InstallError> installed = std::unexpected(InstallError{});
    const bool ran = io.with_capture_held([&] {
        // Checked again over the very bytes about to go in.
        if (auto ok = platform::crypto::minisign::verify_file(*key, *signature, payload.path);
            !ok) {
            installed = std::unexpected(InstallError{InstallErrorKind::Other, ok.error()});
            return;
        }
        state.installing.store(true);
        installed = swap_image(*image, payload.path, io.max_entry);
        state.installing.store(false);
    });
    if (!ran) return available(mode == CheckMode::Install ? finish : none);
    if (!installed) return install_failed(installed.error());
    payload.path.clear();  // renamed into place or already removed by the swap
    state.installed_in_place.store(true);
    io.log("[update] installed " + v + "; waiting for a restart");
    io.publish(UpdateState::of(K::Ready, v), manual, none);
    return true;
}

}  // namespace tolm::updater
