#pragma once
// Sign-in hand-off (links of the tolm-desktop scheme carrying a one-time
// code) and the storage of the member's bearer token: the Secret Service
// keyring, else a 0600 file in the secrets folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"

namespace tolm::auth {

// ---- sign-in hand-off ----

struct AuthPayload {
    std::string code;
    std::string state;  // may be empty; the page then refuses the link
    bool operator==(const AuthPayload&) const = default;
};
void to_json(nlohmann::ordered_json& j, const AuthPayload& p);

// The last hand-off no page has taken yet; managed from start-up.
struct PendingAuth {
    std::mutex mutex;
    std::optional<AuthPayload> payload;
};

// The payload a link carries: scheme exactly tolm-desktop (any host and
// path), `code` and `state` from the form-encoded query, the last pair of a
// name winning; nothing when the scheme differs or the code is empty.
std::optional<AuthPayload> parse_auth_link(std::string_view link);

// Each accepted link, in order, replaces what waits in PendingAuth, then
// `auth-token` goes to every window. Needs PendingAuth managed on `app`.
void handle_auth_links(platform::App& app, const std::vector<std::string>& links);

// Hands out the waiting payload once.
std::optional<AuthPayload> take_pending(PendingAuth& pending);

// ---- token storage ----

inline constexpr const char* kTokenUser = "bearer";
inline constexpr const char* kTokenFile = "auth-token";

struct TokenWrite {
    bool stored = false;
    bool stale = false;
    std::uint64_t seq = 0;
};
void to_json(nlohmann::ordered_json& j, const TokenWrite& w);

struct StoredAuthToken {
    std::optional<std::string> token;
    std::uint64_t seq = 0;
};
void to_json(nlohmann::ordered_json& j, const StoredAuthToken& t);

// The keyring entry of the token. Tests swap in fakes.
struct Keyring {
    std::function<std::expected<std::optional<std::string>, std::string>()> load;
    std::function<std::expected<void, std::string>(const std::string&)> store;
    std::function<std::expected<void, std::string>()> remove;
};

// The platform keyring under the user "bearer".
Keyring auth_entry();

// Serialises every store, load and clear and applies a change only when its
// sequence number is newer than every one applied before.
class TokenStore {
  public:
    TokenStore(Keyring keyring, std::function<std::optional<std::filesystem::path>()> secrets_dir);

    TokenWrite store(const std::string& token, std::uint64_t seq);
    StoredAuthToken load();
    // The newest applied number, or the error when the old token could be
    // neither deleted nor overwritten and a later load might return it.
    std::expected<std::uint64_t, std::string> clear(std::uint64_t seq);

  private:
    // Leaves no readable copy of a token in the fallback file.
    std::expected<void, std::string> drop_file(const std::filesystem::path& dir);
    void drop_keyring();

    std::mutex mutex_;
    std::uint64_t seq_ = 0;
    Keyring keyring_;
    std::function<std::optional<std::filesystem::path>()> secrets_dir_;
};

// The application's token store (keyring + secrets folder), a managed state
// made on first use; a test may manage its own first.
TokenStore& token_store(platform::App& app);

}  // namespace tolm::auth
