/*
 * Words the recording flow's notifications and sends them, and opens the desktop's sound-input
 * settings. The wording functions only build text from their arguments, and each notify function
 * passes the result on with a Meeting action carrying the meeting's id. Titles are trimmed first,
 * so one made of white space counts as missing.
 */
#include "recorder/notices.h"

#include "notify_native.h"
#include "base/text.h"

namespace tolm::recorder {

namespace {

std::string trimmed(std::string_view text) { return std::string(story_text::trim(text)); }

}  // namespace

NoticeText record_failed_text(std::string_view title) {
    const std::string t = trimmed(title);
    const std::string product = TOLM_PRODUCT_NAME;
    // Without a title the body starts at the verb instead of with an empty name and a colon.
    if (t.empty()) return {"Couldn't start recording", "Open " + product + " to try again."};
    return {"Couldn't start recording", t + ": open " + product + " to try again."};
}

NoticeText recording_switched_text(std::string_view saved_title, std::string_view title,
                                   bool queued) {
    std::string saved = trimmed(saved_title);
    if (saved.empty()) saved = "Your notes";
    NoticeText out;
    if (queued) {
        out = {"Notes saved", saved + ": writing them up."};
    } else {
        out = {"Notes kept on this computer", saved +
                                                  " is safe on this computer and syncs when "
                                                  "you reopen " TOLM_PRODUCT_NAME " online."};
    }
    // The trimmed title is tested, so a blank one adds no half sentence after the body.
    if (const std::string next = trimmed(title); !next.empty()) {
        out.body += " Now taking notes on " + next + ".";
    }
    return out;
}

void notify_record_failed(platform::App& app, const std::string& meeting_id,
                          std::string_view title) {
    auto text = record_failed_text(title);
    notify_native(app, std::move(text.title), std::move(text.body),
                  native_action::Meeting{meeting_id, std::nullopt, false});
}

void notify_recording_switched(platform::App& app, const std::string& meeting_id,
                               std::string_view saved_title, std::string_view title, bool queued) {
    auto text = recording_switched_text(saved_title, title, queued);
    notify_native(app, std::move(text.title), std::move(text.body),
                  native_action::Meeting{meeting_id, std::nullopt, false});
}

std::expected<void, std::string> open_sound_input_settings(const Starter& start) {
    // The order decides: the first program that starts wins, even when others are installed too.
    // xfce4-settings-manager gets no arguments, so no sound page is asked for there.
    const std::pair<const char*, std::vector<std::string>> panels[] = {
        {"gnome-control-center", {"sound"}},
        {"systemsettings", {"kcm_pulseaudio"}},
        {"xfce4-settings-manager", {}},
        {"pavucontrol", {"--tab=4"}},
    };
    for (const auto& [program, args] : panels) {
        child::Command panel;  // every standard stream on the null device
        panel.program = program;
        panel.args = args;
        // Only the start is checked; a program that starts and then exits at once still ends the
        // search.
        if (start(panel)) return {};
    }
    return std::unexpected(std::string("unsupported"));
}

}  // namespace tolm::recorder
