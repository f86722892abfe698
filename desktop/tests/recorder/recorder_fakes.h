/*
 * Stands in for the desktop around the recorder, with results that a test sets through plain
 * public fields. FakeLayer::build_pill puts each FakePill into FakeApp::windows, and live_pill
 * looks it up there again, so closing or erasing that entry is what makes a pill disappear. A pill
 * asks its layer which monitor it is on, and the layer refers to the app, so both referred objects
 * have to outlive their users. FakeTimers runs its jobs on the thread that calls advance(),
 * without locking, while RecordingNotifier locks its list so that another thread may deliver to
 * it.
 */
#pragma once
// A window layer, a pill window and main-loop timers for the recorder's
// tests: monitors and the pointer are set by the test, and time moves only
// when the test advances it.
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_app.h"
#include "notify_native.h"
#include "recorder/window_layer.h"

namespace tolm::fakes {

class FakeTimers : public recorder::Timers {
  public:
    Clock::time_point now() const override { return now_; }
    // With `fail` set the job is dropped and false returned, as when a timer can't be started.
    // Otherwise the sequence number records the order of the calls, which breaks ties between
    // equal due times.
    bool after(std::chrono::milliseconds delay, std::function<void()> job) override {
        if (fail) return false;
        jobs_.push_back({now_ + delay, seq_++, std::move(job)});
        return true;
    }
    // Runs every job that falls due within `d`, in order, at its own time.
    void advance(std::chrono::milliseconds d) {
        // Fixed before the loop, so a job queued by a running job also runs in this call if it
        // falls due by then. With advance(2s), a job at 1.5 s that asks for 400 ms more sees both
        // run, the second at 1.9 s.
        const auto until = now_ + d;
        for (;;) {
            auto next = std::min_element(jobs_.begin(), jobs_.end(), [](auto& a, auto& b) {
                return a.due != b.due ? a.due < b.due : a.seq < b.seq;
            });
            if (next == jobs_.end() || next->due > until) break;
            // The job is moved out and its entry erased before it runs, because it may call
            // after(). That grows jobs_ and would invalidate `next`.
            auto job = std::move(next->fn);
            // The job sees its own due time as now(). The max keeps the clock from running
            // backwards for a job queued with a negative delay.
            now_ = std::max(now_, next->due);
            jobs_.erase(next);
            job();
        }
        // Covers the rest of the span after the last job, or the whole span when nothing was due.
        now_ = until;
    }
    std::size_t pending() const { return jobs_.size(); }

    bool fail = false;

  private:
    struct Job {
        Clock::time_point due;
        std::uint64_t seq;
        std::function<void()> fn;
    };
    Clock::time_point now_{std::chrono::hours(1000)};
    std::uint64_t seq_ = 0;
    std::vector<Job> jobs_;
};

class FakeLayer;

// One object plays both the app's window and the recorder's pill surface, so a close made through
// the app is seen by the code that holds the surface.
class FakePill : public FakeWindow, public recorder::PillSurface {
  public:
    FakePill(std::string label, FakeLayer& layer) : FakeWindow(std::move(label)), layer_(layer) {}

    std::optional<bool> is_visible() const override { return FakeWindow::is_visible(); }
    bool show() override {
        log.push_back("show");
        return FakeWindow::show();
    }
    std::expected<recorder::Rect, std::string> outer_rect() const override {
        if (rect_fails) return std::unexpected(std::string("window is gone"));
        return rect;
    }
    std::optional<recorder::Monitor> current_monitor() const override;
    std::expected<void, std::string> set_size(recorder::Size size) override {
        // Logged before the failure check: the log lists attempts, and a failed resize leaves rect
        // as it was.
        log.push_back("size");
        if (size_fails) return std::unexpected(std::string("cannot resize"));
        rect.width = size.width;
        rect.height = size.height;
        return {};
    }
    std::expected<void, std::string> set_position(recorder::Point at) override {
        log.push_back("move");
        rect.x = at.x;
        rect.y = at.y;
        return {};
    }

    recorder::Rect rect;
    bool rect_fails = false;
    bool size_fails = false;
    bool monitor_fails = false;
    std::vector<std::string> log;

  private:
    FakeLayer& layer_;
};

class FakeLayer : public recorder::WindowLayer {
  public:
    explicit FakeLayer(FakeApp& app) : app_(app) {}

    bool places_windows() const override { return places; }
    std::expected<std::shared_ptr<recorder::PillSurface>, std::string> build_pill(
        const recorder::PillSpec& spec) override {
        // Recorded before the failure check, so built.size() counts attempts, including those that
        // gave no window.
        built.push_back(spec);
        if (build_fails) return std::unexpected(std::string("no display"));
        auto pill = std::make_shared<FakePill>(spec.label, *this);
        // A new pill starts hidden at the origin in the size asked for. Showing and placing it is
        // left to the code under test.
        pill->visible = false;
        pill->rect = {0, 0, spec.size.width, spec.size.height};
        // Replaces whatever window had this label before.
        app_.windows[spec.label] = pill;
        return pill;
    }
    std::shared_ptr<recorder::PillSurface> pill(std::string_view label) override {
        return live_pill(label);
    }
    std::shared_ptr<FakePill> live_pill(std::string_view label = "recorder") {
        auto it = app_.windows.find(std::string(label));
        // A closed window may still be in the map, so it counts as gone here. A window under this
        // label that is no FakePill also gives null, through the cast.
        if (it == app_.windows.end() || it->second->closed) return nullptr;
        return std::dynamic_pointer_cast<FakePill>(it->second);
    }
    std::optional<recorder::Monitor> primary_monitor() const override {
        if (screens.empty() || primary_fails) return std::nullopt;
        return screens.front();
    }
    std::optional<std::vector<recorder::Monitor>> monitors() const override {
        // No value means the list could not be read, which differs from an empty list of screens.
        if (list_fails) return std::nullopt;
        return screens;
    }
    std::optional<recorder::Point> pointer_position() const override { return pointer; }
    std::optional<bool> has_focus(std::string_view label) const override {
        // No value means the focus is unknown, while false means that some other window has it.
        if (focus_fails) return std::nullopt;
        return focused == label;
    }

    // The monitor holding the centre of `r`; none outside every monitor.
    std::optional<recorder::Monitor> monitor_at(const recorder::Rect& r) const {
        // Left and top edges belong to a monitor, right and bottom edges do not. A pill 200 wide
        // at x 1820 has its centre at 1920, so it is outside a 1920 wide screen at the origin and
        // inside one that starts at 1920.
        const double cx = r.x + r.width / 2, cy = r.y + r.height / 2;
        for (const auto& m : screens) {
            if (cx >= m.rect.x && cx < m.rect.x + m.rect.width && cy >= m.rect.y &&
                cy < m.rect.y + m.rect.height)
                return m;
        }
        return std::nullopt;
    }

    bool places = true;
    bool build_fails = false;
    bool list_fails = false;
    bool primary_fails = false;
    bool focus_fails = false;
    std::vector<recorder::Monitor> screens{{{0, 0, 1920, 1080}, 1}};
    std::optional<recorder::Point> pointer;
    // The main window has the focus by default, so a test about another application in front has
    // to change this.
    std::string focused = "main";
    std::vector<recorder::PillSpec> built;

  private:
    FakeApp& app_;
};

// Defined after FakeLayer because it calls into the layer, which is just a forward declaration
// where FakePill is written.
inline std::optional<recorder::Monitor> FakePill::current_monitor() const {
    if (monitor_fails) return std::nullopt;
    return layer_.monitor_at(rect);
}

// A notification service that records what it was asked to show.
struct RecordingNotifier {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::string>> shown;

    void install(platform::App& app) {
        app.manage(
            std::make_shared<Notifier>(Notifier{[this](const std::string& t, const std::string& b) {
                std::lock_guard lock(m);
                shown.emplace_back(t, b);
                cv.notify_all();
                return true;
            }}));
    }
    // Waits (a little) for `n` notifications in all.
    std::vector<std::pair<std::string, std::string>> wait(std::size_t n) {
        std::unique_lock lock(m);
        // Gives up after five seconds and returns what has arrived, which may be fewer than `n`,
        // so callers have to check the size. The predicate also covers notifications that came
        // before the wait began.
        cv.wait_for(lock, std::chrono::seconds(5), [&] { return shown.size() >= n; });
        return shown;
    }
};

}  // namespace tolm::fakes
