#pragma once
// Self-update of the package image: the background and member checks, the
// feed, the bounded download, the signature check, the swap of the image,
// the restart into the new build and the exit's wait for it.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/folders.h"
#include "platform/app.h"
#include "updater/update_state.h"

namespace tolm::updater {

enum class CheckMode { Background = 0, Check = 1, Install = 2 };

// The device and inode of a program file: what names it on disk even after
// an update has put another file at its path.
struct ExeIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const ExeIdentity&) const = default;
};

inline constexpr const char* kFinishFirst =
    "Finish your notes first \u2014 tolm will update after.";
inline constexpr const char* kDownloadFailed =
    "The update didn\u2019t download. Try again in a bit.";
inline constexpr const char* kInstallFailed = "The update didn\u2019t install. Try again in a bit.";

// Where the updater looks for releases and whose signature it trusts.
struct Source {
    std::string feed_url;
    std::string public_key;    // empty: this copy never updates itself
    std::string service_base;  // its host names the service in messages
    std::string ca_file;       // empty: the system's authorities
};

// The updater's state, one per process, managed by the app.
class State {
  public:
    // A check runs.
    std::atomic<bool> busy{false};
    // A new image is in place and waits for a restart.
    std::atomic<bool> installed_in_place{false};
    // A restart into the new image is under way.
    std::atomic<bool> applying{false};
    std::atomic<bool> applying_writable{true};
    // An image swap is under way; the exit waits for it (at most 10 s).
    std::atomic<bool> installing{false};

    UpdateState current() const;
    // Stores the state; true when it changed.
    bool store(const UpdateState& state);
    // The release-notes slot.
    void set_notes(std::string version, std::optional<std::string> notes);
    std::optional<std::pair<std::string, std::optional<std::string>>> notes() const;
    // Where checks look; set before the app runs.
    void set_source(Source source);
    std::optional<Source> source() const;
    // The image to start once the app has ended; none: no restart.
    void set_restart_image(std::string image);
    std::optional<std::string> restart_image() const;
    // The program file this process was started from, recorded once at
    // start-up: the first record wins, later ones are refused (false).
    bool record_launched_as(std::optional<ExeIdentity> identity);
    std::optional<ExeIdentity> launched_as() const;

  private:
    mutable std::mutex mutex_;
    bool launch_recorded_ = false;
    std::optional<ExeIdentity> launched_as_;
    UpdateState state_;
    std::optional<std::pair<std::string, std::optional<std::string>>> notes_;
    std::optional<Source> source_;
    std::optional<std::string> restart_image_;
};

// The app's updater state, made on first use.
State& state(platform::App& app);

// --- versions and the feed ---------------------------------------------------

// A semantic version: "v" prefixes dropped, build metadata ignored.
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;  // empty: a release
};
std::optional<Version> parse_version(std::string_view text);
// <0, 0, >0 in semantic-version precedence.
int compare_versions(const Version& a, const Version& b);
// The version text without leading "v" characters.
std::string strip_v(std::string_view text);

struct Release {
    std::string version;  // as the feed gave it, leading "v" dropped
    std::optional<std::string> notes;
    std::string url;
    std::string signature;  // Base64 of the minisign signature file
};
// The feed's manifest for this platform, or why it is unusable.
std::expected<Release, std::string> parse_manifest(std::string_view body);

// --- the event ------------------------------------------------------------------

// The update-status payload.
nlohmann::ordered_json status_payload(
    const UpdateState& state, std::string_view current_version, bool manual,
    const std::optional<std::string>& error,
    const std::optional<std::pair<std::string, std::optional<std::string>>>& notes_slot);

// --- the image --------------------------------------------------------------------

// The member may write the image file and its folder.
bool can_swap_without_password(const std::filesystem::path& image);

enum class InstallErrorKind { PermissionDenied, Other };
struct InstallError {
    InstallErrorKind kind = InstallErrorKind::Other;
    std::string text;
};
std::string install_error_message(const InstallError& error, std::string_view service_host);

// Prefix of the temporary files the install leaves in the image's folder
// while it works; the next start removes any a kill left behind.
inline constexpr const char* kTempPrefix = ".tolm-update-";

// Replaces `image` by the verified payload in `payload` (a temporary in
// the image's folder): an ELF is renamed over the image, a gzip tar has its
// ".AppImage" entry unpacked beside it first. The new file is fsynced and
// given the old mode, the rename is atomic and the folder is fsynced.
// `max_entry` bounds the unpacked entry.
std::expected<void, InstallError> swap_image(const std::filesystem::path& image,
                                             const std::filesystem::path& payload,
                                             std::uint64_t max_entry);

// Removes what a killed install left in the image's folder.
void sweep_temporaries(const std::filesystem::path& image);

// --- the process-wide updater --------------------------------------------------------

UpdateState current(platform::App& app);

// The staged-update slot: nothing is ever staged here, so always none.
std::optional<std::string> staged_version();

// Takes the staged update out of the slot and installs it: the version it
// installed, or none when nothing was staged (always, here), or the error.
std::expected<std::optional<std::string>, std::string> apply_staged();

using ApplyStaged = std::function<std::expected<std::optional<std::string>, std::string>()>;
// The restart step, run while the capture lock is held: installs what is
// staged, says so in the log when it installed a version, then restarts.
// A failed install is the answer, and nothing restarts.
std::expected<void, std::string> apply_staged_then_restart(
    const ApplyStaged& apply, const std::function<void(const std::string& line)>& log,
    const std::function<void()>& restart);

// The identity of the program file this process runs from; none when the
// system does not tell.
std::optional<ExeIdentity> exe_identity();
// Start-up: records `exe_identity` as the file the program was launched as.
void record_launch(platform::App& app);

// Where an update was once staged before it was installed: `staged-update`
// in the program's cache folder; none without a cache folder.
std::optional<std::filesystem::path> staged_update_dir(
    const folders::EnvLookup& env = folders::process_env);
// Removes that folder with everything in it; a link in its place is removed,
// never followed. Errors are ignored.
void remove_staged_update(const folders::EnvLookup& env = folders::process_env);

// Starts a check on the async runtime and returns.
void start_check(platform::App& app, CheckMode mode);
// The start-up step: unsupported without an image or a key; else removes
// the staging folder, sweeps and starts the background thread.
void spawn_background_checks(platform::App& app);

// Restart into a downloaded update, unless a capture is busy.
void request_update_restart(platform::App& app);
// At exit: waits (at most 10 s) for a restart step still running.
void apply_on_quit(platform::App& app);
// After the loop has ended: exec the image when a restart was asked for.
void restart_if_asked(const State& state);

}  // namespace tolm::updater
