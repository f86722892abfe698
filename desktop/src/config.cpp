/*
 * Assembles the built-in configuration from constants and build macros, and checks it before
 * anyone can use it. load fills a Config and returns it only if validate accepts it; web_config
 * then copies out the part that the webview layer needs.
 */
#include "config.h"

#ifndef TOLM_UPDATER_PUBKEY
#define TOLM_UPDATER_PUBKEY ""
#endif

namespace tolm::config {

namespace {

// Base of both service_base and the update feed's URL. The policy below spells the host out again,
// so a change here needs the same change there.
constexpr const char* kServiceBase = "https://tolm.app";

// Scripts fall back to default-src: every script is a file of the bundle.
constexpr const char* kPolicy =
    "default-src 'self'; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self'; "
    "img-src 'self' data: https:; "
    "connect-src 'self' https://tolm.app https://*.tolm.app https://localhost:* "
    "wss://realtime.tolm.app";

}  // namespace

// Stops at the first problem and returns its text; success carries no value. It only reads the
// configuration, so it can be run on one built by hand.
std::expected<void, std::string> validate(const Config& config) {
    if (config.identity.app_id.empty() || config.identity.version.empty()) {
        return std::unexpected("the configuration has no identity");
    }
    if (config.windows.empty()) return std::unexpected("the configuration has no window");
    for (const auto& w : config.windows) {
        if (w.label.empty() || w.page.empty())
            return std::unexpected("a window has no label or page");
        // Equal sizes pass. The main window's 1360 by 860 against a minimum of 760 by 560 is
        // accepted; a width of 700 against that minimum would not be.
        if (w.min_width > w.width || w.min_height > w.height) {
            return std::unexpected("window " + w.label + " is smaller than its minimum size");
        }
    }
    if (config.content_security_policy.find_first_of("\r\n") != std::string::npos) {
        return std::unexpected("the content security policy must be one line");
    }
    if (config.deep_link_scheme.empty()) return std::unexpected("no deep-link scheme");
    return {};
}

std::expected<Config, std::string> load() {
    Config c;
    c.identity = Identity{
        .product_name = TOLM_PRODUCT_NAME,
        .version = TOLM_VERSION,
        .app_id = TOLM_APP_ID,
        .package_name = "tolm-desktop",
        .publisher = "Veltrane",
        .description =
            std::string(TOLM_PRODUCT_NAME) +
            " for the Linux desktop - capture meetings and notes, briefed by your context.",
    };
    c.service_base = kServiceBase;
    c.content_security_policy = kPolicy;
    // after_first_page waits for the label "main"; under another label its job would start only
    // when the timer runs out.
    c.windows.push_back(platform::WindowSpec{
        .label = "main",
        .page = "index.html",
        .title = TOLM_PRODUCT_NAME,
        .width = 1360,
        .height = 860,
        .min_width = 760,
        .min_height = 560,
        .visible = true,
    });
    c.deep_link_scheme = "tolm-desktop";
    c.opener_schemes = {"http", "https", "mailto", "tel"};
    c.updater = Updater{
        .endpoint = std::string(kServiceBase) + "/download/linux/latest.json",
        .public_key = TOLM_UPDATER_PUBKEY,
    };
    // Last, because it judges the finished object; a field set after this point would go
    // unchecked.
    if (auto ok = validate(c); !ok) return std::unexpected(ok.error());
    return c;
}

// The feed, the service base and the deep-link scheme are left out of this view. The data folder
// comes from the caller, since load knows no paths.
platform::WebConfig web_config(const Config& config, const std::string& website_data_dir) {
    platform::WebConfig w;
    w.app_id = config.identity.app_id;
    w.product_name = config.identity.product_name;
    w.version = config.identity.version;
    w.content_security_policy = config.content_security_policy;
    w.windows = config.windows;
    w.open_url_schemes = config.opener_schemes;
    w.website_data_dir = website_data_dir;
    return w;
}

}  // namespace tolm::config
