#pragma once
// The Secret Service keyring (org.freedesktop.secrets) through libsecret.
// Calls block on D-Bus: run them on the blocking pool, never the main loop.
#include <expected>
#include <optional>
#include <string>

namespace tolm::platform::secret {

// A keyring entry is named by the program's service name and a user
// ("bearer", "device-key").
std::expected<std::optional<std::string>, std::string> load(const std::string& user);
std::expected<void, std::string> store(const std::string& user, const std::string& value);
// Succeeds when the entry is gone afterwards, also when there was none.
std::expected<void, std::string> remove(const std::string& user);

}  // namespace tolm::platform::secret
