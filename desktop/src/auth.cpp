/*
 * Turns sign-in links into a one-time code that waits for the page, and keeps the bearer token in
 * the keyring or, failing that, in a file. A link is parsed, put into PendingAuth under its mutex
 * and then announced, so the page can take it from the event or fetch it later. TokenStore handles
 * one call at a time under its own mutex and uses rising sequence numbers to drop late changes.
 * Its load reads the file before the keyring, which is why a store that reached the keyring must
 * also empty the file.
 */
#include "auth.h"

#include <cctype>

#include "platform/secret.h"
#include "base/secret_file.h"
#include "base/hex.h"

namespace tolm::auth {

void to_json(nlohmann::ordered_json& j, const AuthPayload& p) {
    j = nlohmann::ordered_json{{"code", p.code}, {"state", p.state}};
}
void to_json(nlohmann::ordered_json& j, const TokenWrite& w) {
    j = nlohmann::ordered_json{{"stored", w.stored}, {"stale", w.stale}, {"seq", w.seq}};
}
void to_json(nlohmann::ordered_json& j, const StoredAuthToken& t) {
    j = nlohmann::ordered_json::object();
    // A missing token is written as null, so the key is there either way.
    j["token"] = t.token ? nlohmann::ordered_json(*t.token) : nlohmann::ordered_json(nullptr);
    j["seq"] = t.seq;
}

namespace {

// application/x-www-form-urlencoded: "+" is a blank, %XX a byte; a broken
// escape stays as written.
std::string form_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 &&
                   hex_digit(s[i + 2]) >= 0) {
            // "%2B" gives 2 * 16 + 11 = 43, a literal plus; skipping both digits keeps the decoded
            // byte from being read again as a blank.
            out.push_back(static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// True for the empty string as well. The unsigned char matters: std::isspace is undefined for
// negative values.
bool is_blank(const std::string& s) {
    for (unsigned char c : s)
        if (!std::isspace(c)) return false;
    return true;
}

}  // namespace

std::optional<AuthPayload> parse_auth_link(std::string_view link) {
    auto colon = link.find(':');
    // Refusing a leading colon also guarantees that scheme[0] exists below.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string scheme;
    for (char c : link.substr(0, colon)) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
            return std::nullopt;
        // Lower-casing makes the scheme match in any case, so "TOLM-Desktop:" passes.
        scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    if (!std::isalpha(static_cast<unsigned char>(scheme[0])) || scheme != "tolm-desktop")
        return std::nullopt;
    std::string_view rest = link.substr(colon + 1);
    // The fragment goes first, so a question mark behind "#" does not start a query.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    AuthPayload payload;
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        std::string_view query = rest.substr(q + 1);
        while (!query.empty()) {
            auto amp = query.find('&');
            std::string_view pair = query.substr(0, amp);
            query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
            if (pair.empty()) continue;
            auto eq = pair.find('=');
            // Without "=", substr takes the whole pair as the name and the value is empty.
            // "code=a&code" therefore ends with an empty code, and the link is refused.
            std::string name = form_decode(pair.substr(0, eq));
            std::string value =
                eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
            if (name == "code")
                payload.code = std::move(value);
            else if (name == "state")
                payload.state = std::move(value);
        }
    }
    if (payload.code.empty()) return std::nullopt;
    return payload;
}

void handle_auth_links(platform::App& app, const std::vector<std::string>& links) {
    auto& pending = app.state<PendingAuth>();
    for (const auto& link : links) {
        auto payload = parse_auth_link(link);
        if (!payload) continue;
        {
            // Held for the assignment alone and released before the event goes out, so a listener
            // that takes the payload does not wait on this lock.
            std::lock_guard lock(pending.mutex);
            pending.payload = *payload;
        }
        // Sent after the payload is stored, so a page that was not listening
        // yet still finds it with take_pending_auth.
        (void)app.emit("auth-token",
                       platform::Json{{"code", payload->code}, {"state", payload->state}});
    }
}

std::optional<AuthPayload> take_pending(PendingAuth& pending) {
    std::lock_guard lock(pending.mutex);
    auto out = std::move(pending.payload);
    // A moved-from optional still counts as filled; without the reset a second call would hand out
    // an emptied payload.
    pending.payload.reset();
    return out;
}

Keyring auth_entry() {
    return Keyring{
        [] { return platform::secret::load(kTokenUser); },
        [](const std::string& v) { return platform::secret::store(kTokenUser, v); },
        [] { return platform::secret::remove(kTokenUser); },
    };
}

TokenStore::TokenStore(Keyring keyring,
                       std::function<std::optional<std::filesystem::path>()> secrets_dir)
    : keyring_(std::move(keyring)), secrets_dir_(std::move(secrets_dir)) {}

// Succeeds when the file is either deleted or blanked; the error returned is that of the blanking,
// the last attempt.
std::expected<void, std::string> TokenStore::drop_file(const std::filesystem::path& dir) {
    auto removed = secret_file::remove(dir, kTokenFile);
    if (removed) return {};
    // A file that cannot be deleted would win over the keyring at the next
    // load: blank it instead, which every load reads as absent.
    auto blanked = secret_file::write(dir, kTokenFile, "");
    if (blanked) return {};
    return std::unexpected(blanked.error());
}

void TokenStore::drop_keyring() {
    if (keyring_.remove && keyring_.remove()) return;
    // A keyring that refused the deletion may still take a blank secret,
    // which a load reads as no token.
    if (keyring_.store) (void)keyring_.store("");
}

TokenWrite TokenStore::store(const std::string& token, std::uint64_t seq) {
    std::lock_guard lock(mutex_);
    // An equal number is stale too: with seq_ at 5, a store numbered 5 changes nothing and returns
    // 5. As seq_ starts at 0, callers must count from 1.
    if (seq <= seq_) return TokenWrite{false, true, seq_};
    // Taken before the writes, so a failed store uses up its number and a retry needs a higher
    // one.
    seq_ = seq;
    bool keyring_ok = keyring_.store && keyring_.store(token).has_value();
    auto dir = secrets_dir_ ? secrets_dir_() : std::nullopt;
    bool stored = keyring_ok;
    if (dir) {
        if (keyring_ok) {
            // No plain copy may remain, and an older token left in the file
            // must not shadow the new one.
            stored = drop_file(*dir).has_value();
        } else {
            // The keyring may still hold an older token here, but load reads the file first and
            // finds the new one.
            stored = secret_file::write(*dir, kTokenFile, token).has_value();
        }
    }
    if (!stored) {
        // Kept nowhere: make sure no older token comes back at a later load.
        if (dir) (void)drop_file(*dir);
        // After a successful keyring write the entry holds the new token, not an older one, so it
        // is left alone.
        if (!keyring_ok) drop_keyring();
    }
    return TokenWrite{stored, false, seq};
}

StoredAuthToken TokenStore::load() {
    std::lock_guard lock(mutex_);
    StoredAuthToken out;
    out.seq = seq_;
    if (auto dir = secrets_dir_ ? secrets_dir_() : std::nullopt) {
        if (auto text = secret_file::read(*dir, kTokenFile)) {
            out.token = std::move(*text);
            return out;
        }
    }
    if (keyring_.load) {
        auto secret = keyring_.load();
        // Three cases end as no token: the keyring failed, it has no entry, or the entry is blank,
        // which is what drop_keyring may leave.
        if (secret && *secret && !is_blank(**secret)) out.token = std::move(**secret);
    }
    return out;
}

std::expected<std::uint64_t, std::string> TokenStore::clear(std::uint64_t seq) {
    std::lock_guard lock(mutex_);
    // A late clear is no error: with seq_ at 7, clear(5) deletes nothing and returns 7, which
    // tells the caller that a newer change won.
    if (seq <= seq_) return seq_;
    seq_ = seq;
    drop_keyring();
    if (auto dir = secrets_dir_ ? secrets_dir_() : std::nullopt) {
        if (auto dropped = drop_file(*dir); !dropped) return std::unexpected(dropped.error());
    }
    return seq;
}

TokenStore& token_store(platform::App& app) {
    return *app.managed<TokenStore>([] {
        return std::make_shared<TokenStore>(auth_entry(), [] { return secret_file::dir(); });
    });
}

}  // namespace tolm::auth
