#pragma once
// Fakes of the application and its windows for tests without a display.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_state.h"
#include "capture/capture.h"
#include "platform/app.h"

namespace tolm::fakes {

class FakeWindow : public platform::Window {
  public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}
    std::string label() const override { return label_; }
    bool show() override {
        return op("show", [&] { visible = true; });
    }
    bool hide() override {
        return op("hide", [&] { visible = false; });
    }
    bool set_focus() override {
        return op("focus", [] {});
    }
    bool minimize() override {
        return op("minimize", [&] { minimized = true; });
    }
    bool unminimize() override {
        return op("unminimize", [&] { minimized = false; });
    }
    bool close() override {
        return op("close", [&] { closed = true; });
    }
    std::optional<bool> is_minimized() const override {
        if (query_fails) return std::nullopt;
        return minimized;
    }
    std::optional<bool> is_visible() const override {
        if (query_fails) return std::nullopt;
        return visible;
    }
    // Leaves no field behind: the chosen theme shows only in `ops`, as "theme:dark" or
    // "theme:light".
    bool set_theme_dark(bool dark) override {
        return op(dark ? "theme:dark" : "theme:light", [] {});
    }

    bool visible = true;
    bool minimized = false;
    bool closed = false;
    bool ops_fail = false;     // every operation reports failure (it still is recorded)
    bool query_fails = false;  // the minimised and visible questions fail
    // Names of the operations in call order; the const queries leave no entry here.
    std::vector<std::string> ops;

  private:
    // Records the name before looking at `ops_fail`, so a refused call still shows up in `ops`. On
    // failure `apply` is skipped and the state fields keep their values: a failed hide leaves
    // `visible` true.
    template <class F>
    bool op(const char* name, F apply) {
        ops.push_back(name);
        if (ops_fail) return false;
        apply();
        return true;
    }
    std::string label_;
};

class FakeEngine : public capture::CaptureEngine {
  public:
    std::expected<void, std::string> start(std::shared_ptr<capture::CaptureEventSink>,
                                           capture::SessionConfig) const override {
        return {};
    }
    // Reports an error whatever `recording` says, so callers take their failure path after a stop.
    std::expected<capture::CaptureResult, std::string> stop() const override {
        return std::unexpected(std::string("fake"));
    }
    bool is_recording() const override {
        // Counts each question, so a test can tell whether, and how often, the code polled the
        // engine.
        ++asked;
        return recording.load();
    }
    std::expected<void, std::string> pause() const override { return {}; }
    std::expected<void, std::string> resume() const override { return {}; }
    std::expected<void, std::string> refresh_session(capture::SessionConfig) const override {
        return {};
    }

    // Set by the test alone: start and stop leave it untouched. Atomic, so it can be flipped while
    // another thread asks.
    std::atomic<bool> recording{false};
    mutable std::atomic<int> asked{0};
};

class FakeApp : public platform::App {
  public:
    FakeApp() {
        auto state = std::make_shared<AppState>();
        auto engine = std::make_unique<FakeEngine>();
        // The plain pointer is taken before ownership moves into the state; afterwards the
        // unique_ptr here is empty.
        engine_ = engine.get();
        state->engine = std::move(engine);
        manage(std::move(state));
    }

    bool emit(std::string_view event, const platform::Json& payload,
              std::optional<std::string> target = std::nullopt) override {
        std::lock_guard lock(mutex_);
        emitted.push_back({std::string(event), payload, target});
        return true;
    }
    // An unknown label gives null, which is how a test plays a window that does not exist.
    std::shared_ptr<platform::Window> window(std::string_view label) override {
        auto it = windows.find(std::string(label));
        return it == windows.end() ? nullptr : it->second;
    }
    // The job has finished by the time this returns. The mutex is not held meanwhile, so the job
    // may itself call emit or exit.
    bool post_main(std::function<void()> job) override {
        job();
        return true;
    }
    // Only notes the status; the test process goes on running.
    void exit(int status) override {
        std::lock_guard lock(mutex_);
        exits.push_back(status);
    }

    // The returned pointer and the map share one window, so changes made through either are seen
    // by both. A second call with the same label replaces the map's entry, while earlier holders
    // keep the old window.
    std::shared_ptr<FakeWindow> add_window(const std::string& label) {
        auto w = std::make_shared<FakeWindow>(label);
        windows[label] = w;
        return w;
    }
    FakeEngine& engine() { return *engine_; }
    // Returns a copy made under the lock, so the caller can inspect it while other threads still
    // add statuses.
    std::vector<int> exit_statuses() {
        std::lock_guard lock(mutex_);
        return exits;
    }
    std::vector<std::string> event_names() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (auto& e : emitted) out.push_back(e.name);
        return out;
    }

    struct Emitted {
        std::string name;
        platform::Json payload;
        std::optional<std::string> target;
    };
    std::vector<Emitted> emitted;
    std::vector<int> exits;
    std::map<std::string, std::shared_ptr<FakeWindow>> windows;

  private:
    std::mutex mutex_;
    // Not owned: valid only as long as the AppState keeps the engine built in the constructor.
    FakeEngine* engine_ = nullptr;
};

}  // namespace tolm::fakes
