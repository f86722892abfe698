/*
 * Keeps one secret per user name in the desktop keyring through libsecret's synchronous calls.
 * Storing, reading and removing pass the same schema and the same pair of attributes, which is how
 * a value stored under a name is found again under it. A failure comes back as text taken from the
 * GError, which is freed on the way.
 */
#include "platform/secret.h"

#include <libsecret/secret.h>

namespace tolm::platform::secret {

namespace {

// One schema for every secret of the program: the service attribute is the
// application identifier, the user attribute names the entry.
const SecretSchema* schema() {
    // A null name ends the attribute list. The schema is static because callers get its address.
    static const SecretSchema s = {
        TOLM_APP_ID,
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

std::string take_error(GError* error, const char* fallback) {
    // The message belongs to the error, so it is copied before the free; a null error gives the
    // fallback.
    std::string text = error && error->message ? error->message : fallback;
    if (error) g_error_free(error);
    return text;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> load(const std::string& user) {
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", TOLM_APP_ID,
                                               "user", user.c_str(), nullptr);
    if (error) {
        if (value) secret_password_free(value);
        return std::unexpected(take_error(error, "the keyring could not be read"));
    }
    // No value and no error means there is no such entry; a stored empty string comes back as a
    // present, empty value instead.
    if (!value) return std::optional<std::string>{};
    std::string out(value);
    secret_password_free(value);
    return std::optional<std::string>{std::move(out)};
}

std::expected<void, std::string> store(const std::string& user, const std::string& value) {
    GError* error = nullptr;
    // The label is what keyring programs display; lookups match on the attributes, not on it.
    std::string label = std::string(TOLM_PRODUCT_NAME) + " (" + user + ")";
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                             value.c_str(), nullptr, &error, "service", TOLM_APP_ID,
                                             "user", user.c_str(), nullptr);
    if (!ok || error) return std::unexpected(take_error(error, "the keyring refused the secret"));
    return {};
}

std::expected<void, std::string> remove(const std::string& user) {
    GError* error = nullptr;
    // FALSE without an error means there was nothing to remove.
    secret_password_clear_sync(schema(), nullptr, &error, "service", TOLM_APP_ID, "user",
                               user.c_str(), nullptr);
    if (error) return std::unexpected(take_error(error, "the keyring could not be changed"));
    return {};
}

}  // namespace tolm::platform::secret
