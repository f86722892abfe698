/*
 * Pins the built-in configuration to its expected values and checks what is derived from it. Each
 * test loads the configuration afresh; one breaks copies of it to see validate refuse them, and
 * another converts it to the form the web layer takes. A deliberate change to the identity, the
 * window or the policy has to be made here as well.
 */
#include "config.h"

#include <gtest/gtest.h>

#include <set>

using namespace tolm;

namespace {

TEST(Config, BuiltInConfigurationLoads) {
    auto c = config::load();
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->identity.product_name, "Tolm");
    EXPECT_EQ(c->identity.version, "1.46.0");
    EXPECT_EQ(c->identity.package_name, "tolm-desktop");
    EXPECT_EQ(c->identity.publisher, "Veltrane");
    ASSERT_EQ(c->windows.size(), 1u);
    const auto& w = c->windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "Tolm");
    // Comparing pairs shows both dimensions when either is wrong.
    EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1360, 860));
    EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(760, 560));
    EXPECT_EQ(c->deep_link_scheme, "tolm-desktop");
    EXPECT_EQ(c->opener_schemes, (std::vector<std::string>{"http", "https", "mailto", "tel"}));
    EXPECT_EQ(c->updater.endpoint, c->service_base + "/download/linux/latest.json");
}

TEST(Config, PolicyDirectivesInOrder) {
    auto c = config::load();
    ASSERT_TRUE(c);
    const std::string& p = c->content_security_policy;
    std::vector<std::string> names;
    size_t start = 0;
    // Cuts the policy at semicolons and keeps the first word of each piece, so " img-src 'self'
    // data:" yields "img-src". A final semicolon adds no name, but a blank piece between two
    // semicolons adds an empty one and fails the comparison.
    while (start < p.size()) {
        auto end = p.find(';', start);
        if (end == std::string::npos) end = p.size();
        auto d = p.substr(start, end - start);
        d.erase(0, d.find_first_not_of(' '));
        names.push_back(d.substr(0, d.find(' ')));
        start = end + 1;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"default-src", "style-src", "font-src", "img-src",
                                               "connect-src"}));
    EXPECT_EQ(p.find("script-src"), std::string::npos) << "scripts fall back to default-src 'self'";
    for (const char* source :
         {"style-src 'self' 'unsafe-inline'", "img-src 'self' data: https:",
          "connect-src 'self' https://tolm.app https://*.tolm.app https://localhost:* wss://"}) {
        EXPECT_NE(p.find(source), std::string::npos) << source;
    }
}

TEST(Config, ValidationRefusesBrokenConfigurations) {
    auto base = config::load();
    ASSERT_TRUE(base);
    // Each breaker spoils one field, so a refusal can be traced to it. The width of 100, for
    // example, lies under the built-in minimum of 760.
    std::vector<std::pair<const char*, std::function<void(config::Config&)>>> breaks = {
        {"no window", [](config::Config& c) { c.windows.clear(); }},
        {"no page", [](config::Config& c) { c.windows[0].page.clear(); }},
        {"below minimum", [](config::Config& c) { c.windows[0].width = 100; }},
        {"two-line policy",
         [](config::Config& c) { c.content_security_policy += "\nscript-src *"; }},
        {"no scheme", [](config::Config& c) { c.deep_link_scheme.clear(); }},
        {"no identity", [](config::Config& c) { c.identity.app_id.clear(); }},
    };
    for (auto& [what, breaker] : breaks) {
        // A fresh copy for each round, so earlier damage does not carry over and hide a missing
        // check.
        auto c = *base;
        breaker(c);
        EXPECT_FALSE(config::validate(c)) << what;
    }
}

TEST(Config, PlatformViewCarriesWindowsPolicyAndStorage) {
    auto c = config::load();
    ASSERT_TRUE(c);
    // The storage folder is not part of the configuration; it is passed in and must come out
    // unchanged.
    auto w = config::web_config(*c, "/data/webkit");
    EXPECT_EQ(w.app_id, c->identity.app_id);
    EXPECT_EQ(w.content_security_policy, c->content_security_policy);
    EXPECT_EQ(w.website_data_dir, "/data/webkit");
    EXPECT_EQ(w.windows.size(), 1u);
    EXPECT_EQ(platform::asset_origin(w), "tolm://localhost");
}

}  // namespace
