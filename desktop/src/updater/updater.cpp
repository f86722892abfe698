// The process-wide updater: where the checks get their outside world, the
// background thread, the events, and the restart into a new build.
#include "updater/updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "app_state.h"
#include "capture/capture.h"
#include "capture/capture_held.h"
#include "main_window.h"
#include "os_compat.h"
#include "platform/runtime.h"
#include "platform/updater_io.h"
#include "quit.h"
#include "tray/tray_refresh.h"
#include "updater/check.h"
#include "updater/source.h"

namespace tolm::updater {

namespace {

// Feed and payload limits: a hung server or a huge body must never keep a
// check busy for ever or fill the disk before the signature is checked.
constexpr platform::updater_io::Limits kFeedLimits{
    std::chrono::seconds(15), std::chrono::seconds(20), std::chrono::seconds(60), 1u << 20};
constexpr platform::updater_io::Limits kPayloadLimits{
    std::chrono::seconds(15), std::chrono::seconds(30), std::chrono::seconds(1800), 512ull << 20};

void log_line(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    capture::write_capture_log(line);
}

std::string host_of(const std::string& url) {
    auto start = url.find("://");
    if (start == std::string::npos) return url;
    start += 3;
    auto end = url.find_first_of("/:?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The package image this copy may update, only with a key to verify it.
std::optional<std::filesystem::path> package_image() {
    auto image = os_compat::appimage();
    if (!image) return std::nullopt;
    return std::filesystem::path(*image);
}

bool capture_busy(platform::App& app) { return quit::capture_busy(app); }

bool held(platform::App& app, const std::function<void()>& step) {
    if (!app.is_managed<AppState>()) return false;
    auto& state = app.state<AppState>();
    auto& q = quit::state(app);
    capture::HeldFlags flags{q.EXIT_CLEARED, q.CAPTURE_UNSAVED, q.CAPTURE_TRANSITIONING};
    auto done = capture::with_capture_held<bool>(*state.engine, state.capture_lock, flags,
                                                 std::function<bool()>([&step] {
                                                     step();
                                                     return true;
                                                 }));
    return done.has_value();
}

void emit_status(platform::App& app, const UpdateState& state, bool manual,
                 const std::optional<std::string>& error) {
    (void)app.emit("update-status",
                   status_payload(state, TOLM_VERSION, manual, error, updater::state(app).notes()));
}

void publish(platform::App& app, const UpdateState& state, bool manual,
             const std::optional<std::string>& error) {
    if (updater::state(app).store(state)) tray_menu::refresh_tray_menu(app);
    emit_status(app, state, manual, error);
}

void restart_for_update(platform::App& app) {
    quit::state(app).EXIT_CLEARED.store(true);
    if (auto image = os_compat::appimage()) state(app).set_restart_image(*image);
    app.exit(0);
}

void apply_then_restart(platform::App& app) {
    State& s = state(app);
    if (s.applying.exchange(true)) return;
    auto image = package_image();
    s.applying_writable.store(image && can_swap_without_password(*image));
    try {
        std::thread([&app, &s] {
            // A failed install is the step's own answer: the program goes on
            // with the build it runs, and nothing was blocked.
            auto step = [&app] {
                (void)apply_staged_then_restart(apply_staged, log_line,
                                                [&app] { restart_for_update(app); });
            };
            if (!held(app, step)) (void)app.emit("update-restart-blocked", nullptr);
            s.applying.store(false);
        }).detach();
    } catch (const std::system_error&) {
        s.applying.store(false);
    }
}

CheckIo io_for(platform::App& app) {
    Source source = state(app).source().value_or(Source{});
    CheckIo io;
    io.image = package_image;
    io.public_key = source.public_key;
    io.service_host = host_of(source.service_base);
    io.running_version = TOLM_VERSION;
    io.busy = [&app] { return capture_busy(app); };
    platform::updater_io::Options feed_options{"application/json", source.ca_file};
    io.fetch_feed = [url = source.feed_url,
                     feed_options]() -> std::expected<FeedReply, std::string> {
        auto reply = platform::updater_io::get(url, feed_options, kFeedLimits);
        if (!reply) return std::unexpected(reply.error());
        return FeedReply{reply->status, std::move(reply->body)};
    };
    platform::updater_io::Options payload_options{"application/octet-stream", source.ca_file};
    io.download = [payload_options](const std::string& url,
                                    int fd) -> std::expected<void, std::string> {
        auto got = platform::updater_io::download_to(url, payload_options, kPayloadLimits, fd);
        if (!got) return std::unexpected(got.error());
        return {};
    };
    io.with_capture_held = [&app](const std::function<void()>& step) { return held(app, step); };
    io.publish = [&app](const UpdateState& s, bool manual, const std::optional<std::string>& e) {
        publish(app, s, manual, e);
    };
    io.emit = [&app](const UpdateState& s, bool manual, const std::optional<std::string>& e) {
        emit_status(app, s, manual, e);
    };
    io.restart = [&app] { apply_then_restart(app); };
    io.log = log_line;
    io.max_entry = kPayloadLimits.max_bytes;
    return io;
}

}  // namespace

bool run_check(platform::App& app, CheckMode mode) {
    CheckIo io = io_for(app);
    return check_with(state(app), io, mode);
}

void start_check(platform::App& app, CheckMode mode) {
    platform::runtime::spawn([&app, mode] { (void)run_check(app, mode); });
}

std::optional<ExeIdentity> exe_identity() {
    struct stat st {};
    if (::stat("/proc/self/exe", &st) != 0) return std::nullopt;
    return ExeIdentity{static_cast<std::uint64_t>(st.st_dev),
                       static_cast<std::uint64_t>(st.st_ino)};
}

void record_launch(platform::App& app) { (void)state(app).record_launched_as(exe_identity()); }

std::optional<std::filesystem::path> staged_update_dir(const folders::EnvLookup& env) {
    auto cache = folders::base(folders::Kind::Cache, env);
    if (!cache) return std::nullopt;
    return *cache / TOLM_APP_ID / "staged-update";
}

void remove_staged_update(const folders::EnvLookup& env) {
    auto dir = staged_update_dir(env);
    if (!dir) return;
    // remove_all looks at the path itself, not through it: a link goes alone.
    std::error_code ignored;
    std::filesystem::remove_all(*dir, ignored);
}

void spawn_background_checks(platform::App& app) {
    auto image = package_image();
    if (!image) {
        state(app).store(UpdateState::of(UpdateState::Kind::Unsupported));
        return;
    }
    // Updates are written in place, never staged: whatever is there is stale.
    remove_staged_update();
    const auto source = state(app).source();
    if (!source || source->public_key.empty()) {
        state(app).store(UpdateState::of(UpdateState::Kind::Unsupported));
        return;
    }
    // A kill during an earlier install may have left its temporaries.
    sweep_temporaries(*image);
    try {
        std::thread([&app] {
            std::this_thread::sleep_for(std::chrono::seconds(60));
            std::optional<std::chrono::system_clock::time_point> last;
            for (;;) {
                const auto now = std::chrono::system_clock::now();
                if (!last || now < *last || now - *last >= std::chrono::hours(6)) {
                    if (run_check(app, CheckMode::Background))
                        last = std::chrono::system_clock::now();
                }
                std::this_thread::sleep_for(std::chrono::seconds(600));
            }
        }).detach();
    } catch (const std::system_error&) {
        std::fprintf(stderr, "[update] could not start the update checker\n");
    }
}

void emit_current(platform::App& app) { emit_status(app, current(app), false, std::nullopt); }

void request_update_restart(platform::App& app) {
    if (!staged_version() && !state(app).installed_in_place.load()) return;
    if (capture_busy(app)) {
        main_window::show_main_window(app);
        (void)app.emit("update-restart-blocked", nullptr);
        return;
    }
    apply_then_restart(app);
}

void apply_on_quit(platform::App& app) {
    State& s = state(app);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // An image swap still running is let finish; a kill would be safe too,
    // but would leave its temporary for the next start to sweep.
    while (s.installing.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!s.applying.load()) return;
    while (s.applying_writable.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!s.applying.exchange(true)) {
            // Nothing is ever staged: there is nothing to install at exit.
            s.applying.store(false);
            return;
        }
    }
}

void restart_if_asked(const State& state) {
    std::optional<std::string> image = state.restart_image();
    if (!image) return;
    std::fflush(nullptr);
    // By now the event loop has ended and the single-instance name is let
    // go, so the new build becomes the first instance instead of handing
    // its arguments to this one.
    char* argv[] = {image->data(), nullptr};
    ::execv(image->c_str(), argv);
    std::fprintf(stderr, "[update] could not start the new build: %s\n", std::strerror(errno));
}

}  // namespace tolm::updater
