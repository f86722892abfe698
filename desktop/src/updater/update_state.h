#pragma once
// The updater's one piece of state and the tray row it shows for it.
#include <string>
#include <string_view>
#include <vector>

namespace tolm::updater {

struct UpdateState {
    enum class Kind { Idle, Checking, UpToDate, Available, Downloading, Ready, Unsupported };
    Kind kind = Kind::Idle;
    std::string version;  // only for Available, Downloading and Ready

    static UpdateState idle() { return {}; }
    static UpdateState of(Kind kind, std::string version = {}) {
        return {kind, std::move(version)};
    }
    bool has_version() const {
        return kind == Kind::Available || kind == Kind::Downloading || kind == Kind::Ready;
    }
    bool operator==(const UpdateState& other) const {
        return kind == other.kind && (!has_version() || version == other.version);
    }
};

// The state's name in update-status: "idle", "checking", ...
std::string_view state_name(UpdateState::Kind kind);

struct TrayItem {
    std::string label;
    std::string id;
    bool enabled = true;
};

// The tray's update row for a state.
TrayItem tray_item(const UpdateState& state);
// The tray's update rows for a state: a disabled "Up to date" first when
// the last check found nothing new, then the update row.
std::vector<TrayItem> tray_items(const UpdateState& state);

}  // namespace tolm::updater
