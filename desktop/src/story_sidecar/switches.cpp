/*
 * Switches the program's entries in the agents' files on and off and answers with a fresh status.
 * The entry points take the lock from agent_files_lock for the whole change; hook_on, hook_off,
 * instructions, claude_app and refresh_owned don't take it themselves. Settings and instructions
 * change as text-to-text edits inside rewrite, while the command file is built under a temporary
 * name and linked or renamed into place. The install record tells switching off whether the seed
 * permission has to go along with the hook.
 */
#include "story_sidecar/switches.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "json_edit/json_edit.h"
#include "base/fsutil.h"
#include "story/story_seeds.h"
#include "base/text.h"
#include "story_sidecar/helper_copy.h"
#include "story_sidecar/safe_rewrite.h"

namespace tolm::story_sidecar {

namespace {

constexpr std::string_view kCodeSubject = "Claude Code settings";
constexpr std::string_view kAppSubject = "Claude app settings";
constexpr const char* kNoHome = "Couldn't find your home folder.";
constexpr const char* kNoHelper = "This build of Tolm doesn't include the story-seed helper.";
constexpr const char* kNoClaudeApp =
    "The Claude app isn't on this computer yet. Install it, then add Tolm.";
constexpr const char* kTheirs =
    "You already have a /story-seed command of your own, so it was left as it is.";
// Each pass of without_our_hooks edits one group; a hook of ours still found on pass 64 is an
// error, so the loop ends even if an edit changes nothing.
constexpr int kMaxPasses = 64;

using Text = std::expected<std::string, std::string>;

Text said(const json_edit::Edited& edited, std::string_view subject) {
    if (!edited) return std::unexpected(json_edit::message(edited.error(), subject));
    return *edited;
}

json_edit::Matcher equal_to(const Json& value) {
    return [value](const Json& v) { return v == value; };
}

bool has_seed_permission(const Json& settings) {
    const Json* allow = json_edit::value_at(settings, {"permissions", "allow"});
    if (!allow || !allow->is_array()) return false;
    for (const auto& v : *allow)
        if (is_seed_permission(v)) return true;
    return false;
}

// Whether the only hook of ours is the current group, in the Stop list as it
// should be: then switching on again must give back the same bytes (taking
// the group out and putting it back would move the members it left empty).
bool only_current_group(const Json& settings, const Json& group) {
    if (our_hooks(settings).size() != 1) return false;
    const Json* stop = json_edit::value_at(settings, {"hooks", "Stop"});
    if (!stop || !stop->is_array()) return false;
    for (const auto& g : *stop)
        if (g == group) return true;
    return false;
}

// Clears our hooks first unless the current group is already the only one. A text that doesn't
// parse also goes to without_our_hooks, which turns it into the error. The permission is added on
// a fresh install only, so one the member took out isn't put back.
Text add_hook(const std::string& text, const Json& group, bool fresh) {
    std::string out = text;
    auto doc = json_edit::parse(text);
    if (!doc || !only_current_group(*doc, group)) {
        auto without = without_our_hooks(text);
        if (!without) return without;
        out = std::move(*without);
    }
    auto with_group =
        said(json_edit::upsert_array_element(out, {"hooks", "Stop"}, group, equal_to(group)),
             kCodeSubject);
    if (!with_group || !fresh) return with_group;
    return said(
        json_edit::upsert_array_element(*with_group, {"permissions", "allow"},
                                        Json(std::string(kSeedPermission)), is_seed_permission),
        kCodeSubject);
}

std::expected<void, std::string> hook_on(const fs::path& home,
                                         const std::optional<fs::path>& helper) {
    if (!helper) return std::unexpected(std::string(kNoHelper));
    fs::path record = install_record_path(home);
    auto group = hook_group(*helper);
    if (!group) return std::unexpected(group.error());
    fs::path settings_path = claude_settings_path(home);

    bool ours = false, permission = false;
    if (auto text = read_capped(settings_path)) {
        if (auto doc = json_edit::parse(*text)) {
            ours = !our_hooks(*doc).empty();
            permission = has_seed_permission(*doc);
        }
    }
    // Three cases: neither is present, so both get added and the record says true; the permission
    // is there already, so the record keeps its old value and a member's own permission isn't
    // claimed; the hook is there without it, so the record says false.
    const bool fresh = !ours && !permission;
    const bool old_flag = read_install(record);
    struct stat st {};
    // The flag from read_install alone can't tell a missing record from one saying false, and the
    // rollback below has to.
    const bool had_record = ::lstat(record.c_str(), &st) == 0;
    // Written before the settings: if this fails they haven't been touched, and once they hold the
    // permission the record already says whose it is.
    if (auto w = write_install(record, (permission && old_flag) || fresh); !w) return w;

    auto done = rewrite(settings_path, std::string("{}"),
                        [&](const std::string& text) { return add_hook(text, *group, fresh); });
    if (!done) {
        if (had_record)
            (void)write_install(record, old_flag);
        else
            (void)remove_install(record);
    }
    return done;
}

std::expected<void, std::string> hook_off(const fs::path& home) {
    fs::path record = install_record_path(home);
    const bool added = read_install(record);
    // A missing settings file stays missing. The permission goes only when the record says the
    // program added it.
    auto done =
        rewrite(claude_settings_path(home), std::nullopt, [&](const std::string& text) -> Text {
            auto without = without_our_hooks(text);
            if (!without || !added) return without;
            return said(json_edit::remove_array_elements(*without, {"permissions", "allow"},
                                                         is_seed_permission),
                        kCodeSubject);
        });
    if (!done) return done;
    // Removed last, so a failed edit keeps the flag for another try.
    return remove_install(record);
}

std::expected<void, std::string> instructions(const fs::path& home, bool on) {
    fs::path path = codex_instructions_path(codex_home(home));
    auto edit = [on](const std::string& text) -> Text {
        auto span = block_span(text);
        if (!span) return std::unexpected(span.error());
        if (on) {
            if (*span) {
                auto [from, to] = **span;
                return text.substr(0, from) + std::string(CODEX_BLOCK) + text.substr(to);
            }
            if (text.empty()) return std::string(CODEX_BLOCK) + "\n";
            return text + "\n" + std::string(CODEX_BLOCK) + "\n";
        }
        if (!*span) return text;
        auto [from, to] = **span;
        // Undoes the append above. With "abc\n", then "\n", the block and "\n", from is 5; to
        // skips the last newline and reaches the end, so from steps back to 4 and "abc\n" is left,
        // as before. With text after the block, the newline ahead of it stays.
        if (to < text.size() && text[to] == '\n') ++to;
        if (to == text.size() && from > 0 && text[from - 1] == '\n') --from;
        return text.substr(0, from) + text.substr(to);
    };
    // Off leaves a missing file missing; on starts from an empty one.
    return rewrite(path, on ? std::optional<std::string>("") : std::nullopt, edit);
}

bool is_dir(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::expected<void, std::string> claude_app(const fs::path& home, bool on,
                                            const std::optional<fs::path>& helper) {
    fs::path config = claude_app_config_path(home);
    // Switching off comes before the folder and helper tests, so an entry can still be taken out
    // once either is gone.
    if (!on) {
        return rewrite(config, std::nullopt, [](const std::string& text) {
            return said(json_edit::remove_member(text, {"mcpServers"}, kServerName, true),
                        kAppSubject);
        });
    }
    if (!is_dir(claude_app_dir(home))) return std::unexpected(std::string(kNoClaudeApp));
    if (!helper) return std::unexpected(std::string(kNoHelper));
    Json entry = claude_app_entry(*helper);
    return rewrite(config, std::string("{}"), [&](const std::string& text) {
        return said(json_edit::upsert_member(text, {"mcpServers"}, kServerName, entry),
                    kAppSubject);
    });
}

// Closes the descriptor at the end of its scope, on every return path. Don't copy one: both copies
// would close the same number.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The text of an open file, when it is a regular file of ours of at most
// the cap holding UTF-8.
std::optional<std::string> read_own(int fd) {
    struct stat st {};
    // fstat looks at the open descriptor, so the file checked is the one that gets read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        static_cast<std::uint64_t>(st.st_size) > kFileCap)
        return std::nullopt;
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        // Tested again because the file may grow after fstat.
        if (out.size() > kFileCap) return std::nullopt;
    }
    if (!story_text::is_valid_utf8(out)) return std::nullopt;
    return out;
}

// Device and inode show whether another file was swapped in since the first look; the marker is
// searched for again because an edit in place keeps both.
bool still_ours(const fs::path& path, const struct stat& was) {
    // O_NOFOLLOW fails on a link, and O_NONBLOCK keeps the open from waiting on a FIFO.
    Fd f{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) return false;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || st.st_dev != was.st_dev || st.st_ino != was.st_ino) return false;
    auto text = read_own(f.fd);
    return text && text->find(kCommandMarker) != std::string::npos;
}

}  // namespace

std::optional<SidecarFeature> feature_from(std::string_view text) {
    if (text == "hook") return SidecarFeature::Hook;
    if (text == "codex_instructions") return SidecarFeature::CodexInstructions;
    if (text == "claude_app") return SidecarFeature::ClaudeApp;
    return std::nullopt;
}

std::optional<Agent> agent_from(std::string_view text) {
    if (text == "claude") return Agent::Claude;
    if (text == "codex") return Agent::Codex;
    return std::nullopt;
}

std::mutex& agent_files_lock() {
    // Not recursive: callers hold it over a whole change, so nothing they call may take it again.
    static std::mutex lock;
    return lock;
}

std::expected<std::string, std::string> without_our_hooks(std::string text) {
    // The text is parsed anew on each pass, since an edit moves the indexes and outdates doc. The
    // loop returns once no hook of ours is left in the Stop list.
    for (int pass = 1;; ++pass) {
        auto doc = json_edit::parse(text);
        if (!doc)
            return std::unexpected(json_edit::message(json_edit::EditError::Shape, kCodeSubject));
        const Json* stop = json_edit::value_at(*doc, {"hooks", "Stop"});
        if (!stop || !stop->is_array() || stop->empty()) return text;
        std::optional<std::size_t> at;
        for (std::size_t g = 0; g < stop->size() && !at; ++g) {
            const Json& group = (*stop)[g];
            if (!group.is_object()) continue;
            auto hooks = group.find("hooks");
            if (hooks == group.end() || !hooks->is_array()) continue;
            for (const auto& h : *hooks)
                if (is_our_hook(h)) {
                    at = g;
                    break;
                }
        }
        if (!at) return text;
        if (pass == kMaxPasses)
            return std::unexpected(json_edit::message(json_edit::EditError::Check, kCodeSubject));
        const Json& group = (*stop)[*at];
        // A group goes as a whole only when all its hooks are ours and it has no members besides
        // hooks and matcher. Otherwise just our hooks are taken out, so a member's hook in the
        // same group stays.
        bool all_ours = true;
        for (const auto& h : group["hooks"]) all_ours = all_ours && is_our_hook(h);
        bool bare = true;
        for (const auto& [key, value] : group.items())
            bare = bare && (key == "hooks" || key == "matcher");
        json_edit::Edited removed =
            all_ours && bare
                ? json_edit::remove_array_elements(text, {"hooks", "Stop"}, equal_to(group))
                : json_edit::remove_array_elements(
                      text, {"hooks", "Stop", std::to_string(*at), "hooks"}, is_our_hook);
        if (!removed) return std::unexpected(json_edit::message(removed.error(), kCodeSubject));
        text = std::move(*removed);
    }
}

Answer set_feature_for(SidecarFeature feature, bool on, const std::optional<fs::path>& home,
                       const std::optional<fs::path>& helper) {
    if (!home) return std::unexpected(std::string(kNoHome));
    // Held until the status is read too, so no other switch made through these functions can slip
    // in between the change and the answer.
    std::lock_guard hold(agent_files_lock());
    std::expected<void, std::string> done;
    switch (feature) {
        case SidecarFeature::Hook:
            done = on ? hook_on(*home, helper) : hook_off(*home);
            break;
        case SidecarFeature::CodexInstructions:
            done = instructions(*home, on);
            break;
        case SidecarFeature::ClaudeApp:
            done = claude_app(*home, on, helper);
            break;
    }
    if (!done) return std::unexpected(done.error());
    return status_for(home, helper);
}

Answer set_feature(platform::App& app, SidecarFeature feature, bool on) {
    auto helper = bundled_sidecar(app);
    return set_feature_for(feature, on, story_seeds::home_dir(), helper);
}

std::expected<void, std::string> withdraw_cleanup(const fs::path& home) {
    std::lock_guard hold(agent_files_lock());
    return hook_off(home);
}

std::expected<void, std::string> refresh_owned(const fs::path& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
    // A file that is a link, can't be read, belongs to another user or lacks the marker is taken
    // as the member's and left alone.
    if (f.fd < 0) return std::unexpected(std::string(kTheirs));
    struct stat was {};
    if (::fstat(f.fd, &was) != 0) return std::unexpected(std::string(kTheirs));
    auto text = read_own(f.fd);
    if (!text || text->find(kCommandMarker) == std::string::npos)
        return std::unexpected(std::string(kTheirs));

    // A fresh file beside it, swapped in by a rename, so an agent never reads
    // the command empty or half-written.
    fs::path temp = path;
    temp += ".tmp";
    ::unlink(temp.c_str());
    // O_EXCL fails if the name exists, so a leftover from an earlier run is unlinked first. 0600
    // keeps the file private until the old mode is copied over.
    Fd t{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (t.fd < 0) return std::unexpected(system_text(errno));
    std::string contents = command_contents();
    // fsync comes before the rename, so the final name doesn't point at contents that haven't
    // reached the disk.
    if (!fsutil::write_all(t.fd, contents) || ::fchmod(t.fd, was.st_mode & 07777) != 0 ||
        ::fsync(t.fd) != 0) {
        // Saved first, since unlink may overwrite errno.
        int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(system_text(err));
    }
    // Checked again right before the rename, which would replace whatever is there by then.
    if (!still_ours(path, was)) {
        ::unlink(temp.c_str());
        return std::unexpected(std::string(kTheirs));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(system_text(err));
    }
    // Makes the rename itself durable; a failure here is ignored, as the new file is already in
    // place.
    Fd d{::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd >= 0) ::fsync(d.fd);
    return {};
}

Answer add_command_for_home(Agent agent, const std::optional<fs::path>& home,
                            const std::optional<fs::path>& helper) {
    if (!home) return std::unexpected(std::string(kNoHome));
    std::lock_guard hold(agent_files_lock());
    fs::path path = command_path(agent, *home, codex_home(*home));
    auto answer = [&](std::expected<void, std::string> done) -> Answer {
        if (!done) return std::unexpected(done.error());
        return status_for(home, helper);
    };
    switch (command_state(path)) {
        case CommandState::Added:
            return answer(refresh_owned(path));
        case CommandState::Theirs:
            return std::unexpected(std::string(kTheirs));
        case CommandState::Missing:
            break;
    }
    if (!path.has_parent_path()) return std::unexpected(std::string("No folder for the command."));
    fs::path dir = path.parent_path();
    if (auto made = make_dirs(dir); !made) return std::unexpected(made.error());
    fs::path temp = dir / "story-seed.md.tmp";
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return std::unexpected(system_text(errno));

    // The first failing step sets err, and the temporary name is unlinked either way. link, unlike
    // rename, fails with EEXIST when the path exists, so a file made there since command_state
    // looked is not overwritten; after success the unlink leaves the file under its final name.
    int err = 0;
    {
        Fd t{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
        if (t.fd < 0) {
            err = errno;
        } else if (!fsutil::write_all(t.fd, command_contents()) || ::fsync(t.fd) != 0) {
            err = errno;
        } else if (::link(temp.c_str(), path.c_str()) != 0) {
            err = errno;
        }
    }
    ::unlink(temp.c_str());
    if (err == EEXIST) {
        // Another writer came first: theirs stays, ours is brought up to date.
        if (command_state(path) == CommandState::Added) return answer(refresh_owned(path));
        return std::unexpected(std::string(kTheirs));
    }
    if (err != 0) return std::unexpected(system_text(err));
    // Records the new name on disk, best effort as in refresh_owned.
    Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd >= 0) ::fsync(d.fd);
    return status_for(home, helper);
}

Answer add_command_for(platform::App& app, Agent agent) {
    auto helper = bundled_sidecar(app);
    return add_command_for_home(agent, story_seeds::home_dir(), helper);
}

}  // namespace tolm::story_sidecar
