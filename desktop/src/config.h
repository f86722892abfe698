#pragma once
// The program's one fixed configuration, built in at compile time: identity,
// the main window, the content security policy, the URL schemes it owns or
// may open, and the update feed. Nothing here is read from disk.
#include <expected>
#include <string>
#include <vector>

#include "platform/webview.h"

namespace tolm::config {

struct Identity {
    std::string product_name;
    std::string version;
    std::string app_id;
    std::string package_name;
    std::string publisher;
    std::string description;
};

struct Updater {
    std::string endpoint;    // the feed's URL on the service
    std::string public_key;  // base64 of the minisign public key file; empty: no updates
};

struct Config {
    Identity identity;
    std::string service_base;  // the service's HTTPS origin
    std::string content_security_policy;
    std::vector<platform::WindowSpec> windows;
    std::string deep_link_scheme;
    std::vector<std::string> opener_schemes;  // what a page may hand to the system opener
    Updater updater;
};

// The built-in configuration, checked: every window names a page of the
// bundle's kind, the policy is one line. An error means the build is broken.
std::expected<Config, std::string> load();

// The checks of `load` on a given configuration.
std::expected<void, std::string> validate(const Config& config);

// The platform's view of it, with the folder for WebKit's website data.
platform::WebConfig web_config(const Config& config, const std::string& website_data_dir);

}  // namespace tolm::config
