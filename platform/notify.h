#pragma once
// Desktop notifications through the session bus notification service.
#include <string>

namespace tolm::platform::notify {

// Shows one notification and waits for the service's answer. Body markup
// is escaped where the server would interpret it. False when it could not
// be shown (no service, refused); the caller decides whether that matters.
bool show(const std::string& title, const std::string& body);

// Escapes &, < and > so a body can never add markup or links.
std::string escape_markup(const std::string& text);

}  // namespace tolm::platform::notify
