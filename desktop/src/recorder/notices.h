#pragma once
// The recording flow's other notifications (a start that failed, notes saved
// and the recording moved on) and the desktop's settings panels it opens.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/app.h"
#include "base/child.h"

namespace tolm::recorder {

// The title and body of a notification.
struct NoticeText {
    std::string title;
    std::string body;
    bool operator==(const NoticeText&) const = default;
};

NoticeText record_failed_text(std::string_view title);
NoticeText recording_switched_text(std::string_view saved_title, std::string_view title,
                                   bool queued);

void notify_record_failed(platform::App& app, const std::string& meeting_id,
                          std::string_view title);
void notify_recording_switched(platform::App& app, const std::string& meeting_id,
                               std::string_view saved_title, std::string_view title, bool queued);

// Starts the first sound-input settings program that starts at all, or
// answers "unsupported".
using Starter = std::function<std::expected<void, std::error_code>(const child::Command&)>;
std::expected<void, std::string> open_sound_input_settings(const Starter& start);

}  // namespace tolm::recorder
