/*
 * Shows, docks, resizes and closes the recorder pill, and watches the pointer over it. Windows and
 * the layer are looked up afresh when a timer runs, because the pill may be gone by then. Timers
 * are not withdrawn; the question's deadline and the pointer watch instead capture a number from a
 * counter in the recorder state and do nothing once that counter has moved on. An Env has to be
 * managed on the application before a pill can be shown, since without a layer
 * show_recorder_window only returns an error.
 */
#include "recorder/pill.h"

#include <cstdio>
#include <memory>

#include "app_state.h"
#include "main_window.h"
#include "recorder/recorder_state.h"

namespace tolm::recorder {

Env env(platform::App& app) {
    // An application without an Env yields one with null pointers, not an error.
    if (!app.is_managed<Env>()) return {};
    return app.state<Env>();
}

bool start_timer(platform::App& app, std::chrono::milliseconds delay, const char* what,
                 std::function<void()> job) {
    auto timers = env(app).timers;
    // A missing timer source, a refusal and an exception all end the same way: the job is dropped,
    // one line is logged and the answer is false.
    bool started = false;
    try {
        started = timers && timers->after(delay, std::move(job));
    } catch (...) {
        started = false;
    }
    if (!started) std::fprintf(stderr, "[tolm] %s dropped: no timer could be started\n", what);
    return started;
}

namespace {

// Whether a monitor list came back, as rectangles.
std::optional<std::vector<Rect>> monitor_rects(const WindowLayer& layer) {
    auto all = layer.monitors();
    if (!all) return std::nullopt;
    std::vector<Rect> rects;
    rects.reserve(all->size());
    for (const auto& m : *all) rects.push_back(m.rect);
    return rects;
}

double hang_for(const WindowLayer& layer, const Rect& monitor) {
    auto all = monitor_rects(layer);
    std::optional<std::vector<Rect>> others;
    // An unknown list stays none, so the hang is 0 and the pill does not stick out onto a
    // neighbour that may be there.
    if (all) others = other_monitors(*all, monitor.x, monitor.y);
    return recorder_hang(others, monitor);
}

// The prompt deadline of one showing with a question.
void arm_prompt_deadline(platform::App& app, std::uint64_t p) {
    start_timer(app, RECORDER_PROMPT_TIMEOUT, "the record question's deadline", [&app, p] {
        // A newer question or an answer has moved the counter on, so this deadline no longer
        // applies; a capture that has started keeps the pill open.
        if (state(app).prompt_ask.load() != p) return;
        if (engine_recording(app)) return;
        close_recorder(app);
    });
}

// One poll of the pointer watch of generation `g`, then the next.
struct HoverWatch {
    std::uint64_t generation;
    HoverState state;
};

void poll_hover(platform::App& app, std::shared_ptr<HoverWatch> watch) {
    // A pill closed and rebuilt within one poll would otherwise keep the old loop alive next to
    // the new one.
    if (state(app).hover_gen.load() != watch->generation) return;
    auto layer = env(app).layer;
    auto pill = layer ? layer->pill(kRecorderLabel) : nullptr;
    // No pill ends the loop for good; building the next pill starts a new watch.
    if (!pill) return;
    // A hidden pill counts as outside, not as unknown, so the page still hears the pointer leave.
    std::optional<bool> inside = false;
    if (pill->is_visible().value_or(false)) inside = pointer_on_window(app, *pill);
    auto now = env(app).timers->now();
    if (auto send = watch->state.poll(inside, now)) {
        (void)app.emit("recorder-hover", platform::Json{{"inside", *send}});
    }
    start_timer(app, kHoverPoll, "the pill's pointer watch",
                [&app, watch] { poll_hover(app, watch); });
}

}  // namespace

std::string recorder_init_script(const std::optional<RecordAsk>& ask) {
    if (!ask) return "";
    std::string question = "null";
    try {
        // ASCII only: the text reaches the page byte for byte whatever it holds.
        question = to_json(*ask).dump(-1, ' ', true);
    } catch (const std::exception&) {
        question = "null";
    }
    return "window.__TOLM_RECORDER_MODE = 'prompt'; window.__TOLM_RECORD_ASK = " + question + ";";
}

bool out_of_sight(platform::Window& main) {
    if (main.is_minimized().value_or(false)) return true;
    return !main.is_visible().value_or(true);
}

bool tolm_is_active_app(platform::App& app) {
    if (!app.window(main_window::kMainLabel)) return true;
    auto layer = env(app).layer;
    if (!layer) return true;
    return layer->has_focus(main_window::kMainLabel).value_or(true);
}

void close_recorder(platform::App& app) {
    if (auto pill = app.window(kRecorderLabel)) (void)pill->close();
}

void dock_recorder_right(platform::App& app, PillSurface& pill) {
    auto layer = env(app).layer;
    if (!layer || !layer->places_windows()) return;
    auto monitor = pill.current_monitor();
    if (!monitor) monitor = layer->primary_monitor();
    if (!monitor) return;
    const double hang = hang_for(*layer, monitor->rect);
    // Docked at its present size: a card already open (a question asked
    // again, the pill raised while the transcript shows) stays on screen,
    // and the page's next resize keeps its right edge and centre.
    auto present = pill.outer_rect();
    const Size size = present ? Size{present->width, present->height} : kPillSize;
    (void)pill.set_position(dock_spot(monitor->rect, hang, size));
}

std::optional<bool> pointer_on_window(platform::App& app, const PillSurface& pill) {
    auto layer = env(app).layer;
    if (!layer) return std::nullopt;
    auto rect = pill.outer_rect();
    if (!rect) return std::nullopt;
    auto pointer = layer->pointer_position();
    if (!pointer) return std::nullopt;
    return pointer_inside(*rect, *pointer);
}

std::expected<void, std::string> show_recorder_window(platform::App& app,
                                                      const std::optional<RecordAsk>& ask) {
    // Only a question moves the counter here, so showing the pill without one leaves a running
    // deadline in force.
    if (ask) arm_prompt_deadline(app, ++state(app).prompt_ask);
    auto e = env(app);
    if (!e.layer) return std::unexpected(std::string("no window layer"));
    if (auto pill = e.layer->pill(kRecorderLabel)) {
        // The init script is given only when the pill is built, so an existing page gets the
        // question as an event.
        if (ask) (void)app.emit("recorder-prompt", to_json(*ask));
        dock_recorder_right(app, *pill);
        (void)pill->show();
        return {};
    }
    auto built = e.layer->build_pill(
        {kRecorderLabel, kRecorderPage, kRecorderTitle, kPillSize, recorder_init_script(ask)});
    if (!built) return std::unexpected(built.error());
    auto pill = *built;
    // Placed before it is first mapped, so it never shows anywhere else.
    dock_recorder_right(app, *pill);
    (void)pill->show();
    // The fresh HoverState starts at outside, so a pointer already over the pill is reported on
    // the first poll that can read it.
    auto watch = std::make_shared<HoverWatch>(HoverWatch{++state(app).hover_gen, {}});
    start_timer(app, kHoverPoll, "the pill's pointer watch",
                [&app, watch] { poll_hover(app, watch); });
    return {};
}

void raise_pill_if_tolm_behind(platform::App& app, std::chrono::milliseconds delay) {
    start_timer(app, delay, "the pill's raise check", [&app] {
        // Everything is judged when the delay has passed, not when the check was asked for, so a
        // capture that stopped meanwhile raises nothing.
        if (!engine_recording(app)) return;
        auto main = app.window(main_window::kMainLabel);
        if (!main) return;
        if (out_of_sight(*main) || !tolm_is_active_app(app)) {
            (void)show_recorder_window(app, std::nullopt);
        }
    });
}

std::expected<void, std::string> set_recorder_size(platform::App& app, std::string_view size) {
    auto layer = env(app).layer;
    auto pill = layer ? layer->pill(kRecorderLabel) : nullptr;
    if (!pill) return {};
    const Size target = recorder_size(size);
    auto present = pill->outer_rect();
    if (!present) return std::unexpected(present.error());
    if (close_enough(*present, target)) return {};
    // The spot is worked out from the rectangle before the resize; afterwards the old right edge
    // and centre could no longer be read.
    std::optional<Point> at;
    if (layer->places_windows()) {
        std::optional<Rect> monitor;
        double hang = 0;
        if (auto m = pill->current_monitor()) {
            monitor = m->rect;
            hang = hang_for(*layer, m->rect);
        }
        at = resized_spot(*present, target, monitor, hang);
    }
    // A failed resize returns before the move, so the pill is not shifted for a size it never got.
    if (auto sized = pill->set_size(target); !sized) return sized;
    if (at) {
        if (auto moved = pill->set_position(*at); !moved) return moved;
    }
    return {};
}

std::expected<void, std::string> set_recorder_indicator(platform::App& app, bool visible) {
    if (visible) return show_recorder_window(app, std::nullopt);
    close_recorder(app);
    return {};
}

// Moving the counter on disarms the pending deadline; the pill itself stays open.
void recorder_prompt_answered(platform::App& app) { ++state(app).prompt_ask; }

}  // namespace tolm::recorder
