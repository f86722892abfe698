#pragma once
// The bodies of the story-sources commands. Each takes the state's lock in
// short stretches, applies the shared checks in their fixed order and
// answers the page's JSON or the refusal it shows as it is. What reaches
// past the state (the tray, the coding-agent warm-up, the agents' settings,
// the support log, the clock) comes in through `Effects`, so the bodies run
// the same in tests as in the program.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "story_sources/state.h"
#include "tray/tray_menu.h"

namespace tolm::story_sources {

namespace fs = std::filesystem;
using Answer = std::expected<platform::Json, std::string>;

inline constexpr std::string_view kNewerSignIn = "A newer sign-in is already in place.";
inline constexpr std::string_view kNoDataFolder = "No app data folder.";
inline constexpr std::string_view kHookRemovalFailed = "[stories] hook_removal failed";

struct Effects {
    // Switches the tray's "Save as story seed…" item; called under the state
    // lock (the tray's own lock comes second).
    std::function<void(bool on)> seeds_item;
    // Starts the coding-agent warm-up; returns at once.
    std::function<void()> warm;
    // Takes the program's Stop hook out of Claude Code's settings.
    std::function<std::expected<void, std::string>(const fs::path& home)> hook_cleanup;
    std::function<std::optional<fs::path>()> home;
    std::function<void(std::string_view line)> log;
    std::function<std::int64_t()> clock;  // Unix seconds

    // The program's own: the real tray, warm-up, settings edit and log.
    static Effects of(platform::App& app);
};

// ---- Sign-in, sign-out, terms and withdrawal ----

struct SignIn {
    std::string tenant_id;
    std::string member_id;
    bool ready = false;
    std::uint64_t generation = 0;
    std::optional<bool> hook;  // none counts as true
};

Answer sign_in(StorySources& state, const SignIn& args, const Effects& fx);
Answer sign_out(StorySources& state, std::uint64_t generation, const Effects& fx);
Answer set_terms(StorySources& state, const platform::Json& terms, std::string_view tenant_id,
                 std::string_view member_id);
Answer withdraw(StorySources& state, std::string_view tenant_id, std::string_view member_id,
                const Effects& fx);

// ---- Reading and reviewing notes ----

// The ids a review command may carry. A call made for one member can land
// after another signed in (a seen batch sent late, a click racing the
// switch); with the ids sent, the owner is checked before the store is
// touched. Sent alone, either id counts as sent with the other empty.
struct For {
    std::optional<std::string> tenant_id;
    std::optional<std::string> member_id;
    bool sent() const { return tenant_id || member_id; }
};

// The owner the ids name: none when none were sent; refused when they are
// not accepted ids. Runs before the state's lock is taken.
std::expected<std::optional<story_seeds::QueueOwner>, std::string> bound_owner(const For& who);

Answer list(StorySources& state);
Answer edit(StorySources& state, const std::string& id, std::string_view title,
            std::string_view text, const For& who = {});
Answer skip(StorySources& state, const std::vector<std::string>& ids, std::int64_t now,
            const For& who = {});
Answer unskip(StorySources& state, const std::vector<std::string>& ids, std::int64_t now,
              const For& who = {});
Answer delete_now(StorySources& state, const std::string& id, std::int64_t now,
                  const For& who = {});
Answer mark_seen(StorySources& state, const std::vector<std::string>& ids, std::int64_t now,
                 const For& who = {});
Answer mark_read(StorySources& state, const std::vector<work_notes::store::StoryReadItem>& items,
                 std::int64_t now, const For& who = {});
Answer ack_restored(StorySources& state);
std::string text_hash(std::string_view title, std::string_view body);

// ---- Ticking, confirming and sending ----

struct Owned {
    std::vector<std::string> ids;
    std::string tenant_id;
    std::string member_id;
};

Answer tick(StorySources& state, const std::string& id, std::int64_t now, const For& who = {});
Answer untick(StorySources& state, const std::string& id, const For& who = {});
Answer confirm(StorySources& state, const Owned& args, std::int64_t now);
Answer upload_payload(StorySources& state, const Owned& args);
Answer mark_uploaded(StorySources& state, const Owned& args);

// ---- Seeds and the periodic intake ----

Answer save_seed(StorySources& state, std::string_view title, std::string_view what_happened,
                 std::string_view why_it_mattered, std::int64_t now, const For& who = {});

using SessionFiles = std::vector<std::pair<std::string, fs::path>>;

// What the refresh takes from the world; `of` gives the program's own.
struct RefreshEnv {
    std::function<std::int64_t()> clock;  // Unix seconds
    std::function<SessionFiles(std::int64_t now)> session_files;
    std::function<std::optional<fs::path>()> gh;
    std::function<std::vector<work_notes::store::ScannedSession>(
        const SessionFiles& files, std::int64_t now, bool gh_found,
        const work_notes::store::KnownSnapshot& known)>
        read;
    std::function<work_notes::pr::PrLookup(const work_notes::pr::PrProbe& probe,
                                           const fs::path& gh)>
        probe;
    std::function<void(std::string title, std::string body, std::string note_id)> notify;

    static RefreshEnv of(platform::App& app);
};

// The seed notification the refresh may raise; none when it shows nothing.
struct Prompt {
    std::string title;
    std::string body;
    std::string note_id;
    bool operator==(const Prompt&) const = default;
};

// Brings the signed-in member's store up to date: transcripts and `gh` are
// read with the lock released, and what they gave lands only in the store
// of the member they were read for.
Answer refresh(StorySources& state, bool prompts, const RefreshEnv& env);

// ---- The tray ----

// The page's Story sources line as the tray keeps it: trimmed, at most 60
// characters, none when nothing is left.
std::optional<std::string> tray_label(const std::optional<std::string>& label);
// Each stores its value and answers the view to install, or none when the
// value is the one already stored (the menu stays as it is).
std::optional<tray_menu::TrayView> apply_story_sources_label(tray_menu::TrayState& tray,
                                                             std::optional<std::string> label,
                                                             std::int64_t now_ms);
std::optional<tray_menu::TrayView> apply_story_seeds(tray_menu::TrayState& tray, bool on,
                                                     std::int64_t now_ms);
// The same on the program's tray, the menu rebuilt on the main thread.
void set_tray_story_sources(platform::App& app, const std::optional<std::string>& label);
void set_tray_story_seeds(platform::App& app, bool on);

}  // namespace tolm::story_sources
