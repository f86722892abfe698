// The capture commands: start, stop, pause, resume, a fresh transcription
// session, the start-refusal log, transcript export, and the answers of
// features this platform has no back end for.
#include "commands/capture.h"

#include <cstdlib>
#include <iostream>

#include "app_state.h"
#include "capture/transcript_export.h"
#include "commands/router.h"
#include "main_window.h"
#include "platform/opener.h"
#include "quit.h"
#include "story/story_seeds.h"
#include "updater/updater.h"

namespace tolm::capture_commands {

namespace {

// Passes the engine's events on to the app. It keeps a reference, so the App must outlive every
// holder of the shared pointer that app_sink() gives out.
class AppSink final : public capture::CaptureEventSink {
  public:
    explicit AppSink(platform::App& app) : app_(app) {}
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        try {
            (void)app_.emit(event, payload);
        } catch (...) {
            // A failed broadcast never interrupts a take.
        }
    }

  private:
    platform::App& app_;
};

// Clears the transition flag however the engine call ends.
struct Transition {
    // The flag is a plain on/off, not a count: a second guard on the same flag would switch it off
    // while the first is still at work. start_capture() and stop_capture() avoid that by creating
    // theirs with the lock held.
    explicit Transition(std::atomic<bool>& f) : flag(f) { flag.store(true); }
    ~Transition() { flag.store(false); }
    std::atomic<bool>& flag;
};

}  // namespace

std::shared_ptr<capture::CaptureEventSink> app_sink(platform::App& app) {
    return std::make_shared<AppSink>(app);
}

// Starts a take with the lock held from beginning to end, so a start and a stop given the same
// mutex cannot overlap. The engine's error is returned unchanged, and in that case on_started is
// not called.
std::expected<void, std::string> start_capture(const capture::CaptureEngine& engine,
                                               std::mutex& lock, Flags flags,
                                               std::shared_ptr<capture::CaptureEventSink> sink,
                                               capture::SessionConfig session,
                                               const std::function<void()>& on_started) {
    std::lock_guard held(lock);
    std::expected<void, std::string> result;
    {
        Transition t(flags.transitioning);
        result = engine.start(std::move(sink), std::move(session));
        // Runs with the lock held and the transition flag still set. It must not call
        // start_capture() or stop_capture() on the same mutex, which is not recursive and would
        // block; work that takes time is better posted elsewhere.
        if (result && on_started) on_started();
    }
    return result;
}

std::expected<capture::CaptureResult, std::string> stop_capture(
    const capture::CaptureEngine& engine, std::mutex& lock, Flags flags,
    const std::function<bool()>& update_staged) {
    std::lock_guard held(lock);
    // Declared after the lock, so it is destroyed first: the flag goes off before another start or
    // stop can take the lock and set it again.
    Transition t(flags.transitioning);
    auto result = engine.stop();
    if (result && result->diagnostics) {
        // An empty update_staged counts as 0 and is not called. The callback is asked only when
        // the stop succeeded and brought diagnostics.
        result->diagnostics->update_staged = update_staged && update_staged() ? 1 : 0;
        result->diagnostics->bundle_replaced = 0;
    }
    // Set before the transition flag clears, so there is no moment after a successful stop when
    // both flags are off. A failed stop leaves it as it was.
    if (result) flags.unsaved.store(true);
    return result;
}

// Accepts 1 to 32 characters from a to z and underscore, so a reason cannot break the log line or
// add another. "no_device" is logged as "[app] recording not started: no_device", while "No
// device" returns false and writes nothing.
bool capture_log(std::string_view reason) {
    if (reason.empty() || reason.size() > 32) return false;
    for (char c : reason) {
        if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
    }
    const std::string line = "[app] recording not started: " + std::string(reason);
    std::cerr << line << '\n';
    capture::write_capture_log(line);
    return true;
}

}  // namespace tolm::capture_commands

namespace tolm::commands {

namespace {

// Gathers the flags that the quit state owns, so that captures and quitting look at the same ones.
// The values are matched by position and must follow the field order of Flags.
capture_commands::Flags flags(platform::App& app) {
    auto& q = quit::state(app);
    return {q.EXIT_CLEARED, q.CAPTURE_UNSAVED, q.CAPTURE_TRANSITIONING};
}

// Reads and checks a session argument, throwing ArgError instead of returning an error, so callers
// can use the result directly. A wrong type for start_capture gives "invalid args `session` for
// command `start_capture`: expected an object".
capture::SessionConfig session_arg(Context& ctx, const char* key = "session") {
    auto raw = ctx.arg<Json>(key);
    auto bad = [&](const std::string& why) {
        return ArgError("invalid args `" + std::string(key) + "` for command `" +
                        std::string(ctx.command) + "`: " + why);
    };
    if (!raw.is_object()) throw bad("expected an object");
    auto config = capture::SessionConfig::from_json(nlohmann::json(raw));
    if (!config) throw bad(config.error());
    return std::move(*config);
}

// Turns a call without a value into a command result: success becomes an empty Json, and an error
// keeps its text.
Result unit(std::expected<void, std::string> r) {
    if (!r) return std::unexpected(r.error());
    return Json();
}

// An engine answer with a value, as the command's result.
template <class T>
Result answer(std::expected<T, std::string> r) {
    if (!r) return std::unexpected(r.error());
    return Json(*r);
}

// The switches the engine takes as one `on` argument.
template <class Set>
Result switch_to(Context& ctx, Set set) {
    // Set is a pointer to a member function of the engine. The get() is needed because the
    // standard smart pointers do not overload the ->* operator.
    return answer((ctx.app.state<AppState>().engine.get()->*set)(ctx.arg<bool>("on")));
}

}  // namespace

void register_capture(Router& router) {
    router.add({"start_capture", Runs::Async, [](Context& ctx) -> Result {
                    // Read before anything else, so a bad session is refused without taking the
                    // lock or touching the engine.
                    auto session = session_arg(ctx);
                    auto& state = ctx.app.state<AppState>();
                    // The closures below capture the App through this reference and not ctx, which
                    // may be gone by the time the posted call runs.
                    platform::App& app = ctx.app;
                    // The pill comes up if the member has gone to another
                    // application by the time the take runs.
                    auto raise_pill = [&app] {
                        (void)app.post_main([&app] {
                            // The hook may be unset, and then nothing is raised. The result of
                            // post_main is dropped too, so trouble with the pill does not fail a
                            // take that has started.
                            if (auto& raise = main_window::services(app).raise_pill_if_tolm_behind)
                                raise(app, std::chrono::milliseconds(180));
                        });
                    };
                    return unit(capture_commands::start_capture(
                        *state.engine, state.capture_lock, flags(ctx.app),
                        capture_commands::app_sink(ctx.app), std::move(session), raise_pill));
                }});
    router.add({"stop_capture", Runs::Async, [](Context& ctx) -> Result {
                    auto& state = ctx.app.state<AppState>();
                    // The same lock and flags as in start_capture, which is what keeps the two
                    // commands apart.
                    auto r = capture_commands::stop_capture(
                        *state.engine, state.capture_lock, flags(ctx.app),
                        [] { return updater::staged_version().has_value(); });
                    if (!r) return std::unexpected(r.error());
                    return Json(capture::to_json(*r));
                }});
    router.add({"pause_capture", Runs::Sync, [](Context& ctx) -> Result {
                    // Pause and resume go straight to the engine, without capture_lock or the
                    // transition flag, which cover only start and stop here.
                    return unit(ctx.app.state<AppState>().engine->pause());
                }});
    router.add({"resume_capture", Runs::Sync, [](Context& ctx) -> Result {
                    return unit(ctx.app.state<AppState>().engine->resume());
                }});
    router.add({"refresh_capture_session", Runs::Sync, [](Context& ctx) -> Result {
                    auto session = session_arg(ctx);
                    return unit(
                        ctx.app.state<AppState>().engine->refresh_session(std::move(session)));
                }});
    router.add({"refresh_catchup_session", Runs::Sync, [](Context& ctx) -> Result {
                    auto id = ctx.arg<std::string>("id");
                    auto session = session_arg(ctx);
                    // The id says which catch-up gets the new session; refresh_capture_session
                    // takes none.
                    return unit(ctx.app.state<AppState>().engine->refresh_catchup_session(
                        id, std::move(session)));
                }});
    router.add({"cancel_catchup", Runs::Sync, [](Context& ctx) -> Result {
                    auto id = ctx.arg<std::string>("id");
                    return unit(ctx.app.state<AppState>().engine->cancel_catchup(id));
                }});
    router.add({"set_speaker_names", Runs::Sync, [](Context& ctx) -> Result {
                    return switch_to(ctx, &capture::CaptureEngine::set_speaker_names);
                }});
    router.add({"set_shared_screens", Runs::Sync, [](Context& ctx) -> Result {
                    return switch_to(ctx, &capture::CaptureEngine::set_shared_screens);
                }});
    router.add({"enable_system_audio_fallback", Runs::Sync, [](Context& ctx) -> Result {
                    return unit(ctx.app.state<AppState>().engine->enable_system_audio_fallback());
                }});
    // A fixed answer, as are those of the screen-frame and speaker-separation commands below. They
    // are registered so that a caller gets a usable value for a feature that does nothing here.
    router.add(
        {"capture_needs_restart", Runs::Sync, [](Context&) -> Result { return Json(false); }});
    // No source of shared-screen frames exists here: the store stays empty.
    router.add({"take_screen_frames", Runs::Sync, [](Context& ctx) -> Result {
                    (void)ctx.arg<std::string>("id");
                    return Json::array();
                }});
    router.add({"forget_screen_frames", Runs::Sync, [](Context&) -> Result { return Json(); }});
    // Reports success without preparing anything, and speaker_separation_ready still answers false
    // afterwards, so a caller has to go by that command and not by this one.
    router.add(
        {"prepare_speaker_separation", Runs::Sync, [](Context&) -> Result { return Json(); }});
    router.add({"cancel_speaker_separation", Runs::Sync, [](Context& ctx) -> Result {
                    (void)ctx.opt<std::string>("id");
                    return Json();
                }});
    router.add(
        {"speaker_separation_ready", Runs::Sync, [](Context&) -> Result { return Json(false); }});
    router.add({"capture_log", Runs::Async, [](Context& ctx) -> Result {
                    // The returned bool is ignored: a reason that fails the check is dropped, and
                    // the command still succeeds.
                    capture_commands::capture_log(ctx.arg<std::string>("reason"));
                    return Json();
                }});
    router.add({"save_transcript", Runs::Sync, [](Context& ctx) -> Result {
                    auto filename = ctx.arg<std::string>("filename");
                    auto text = ctx.arg<std::string>("text");
                    // The callback opens the folder it is handed and drops the opener's result, so
                    // a folder that cannot be shown does not turn a finished save into an error.
                    auto saved = transcript_export::save_to_downloads(
                        story_seeds::home_dir(), filename, text,
                        [](const std::filesystem::path& dir) {
                            (void)platform::opener::open_path(dir.string());
                        });
                    if (!saved) return std::unexpected(saved.error());
                    return Json(*saved);
                }});
}

}  // namespace tolm::commands
