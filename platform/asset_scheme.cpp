// The asset scheme: the front-end bundle served from the embedded GResource,
// each page with the content security policy and a fresh style nonce.
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <string>

#include "platform/assets.h"
#include "platform/gobject_holder.h"
#include "platform/start_trace.h"
#include "platform/web_internal.h"

namespace tolm::platform::web {

namespace {

struct Scheme {
    std::string resource_prefix;  // with its trailing slash
    std::string content_security_policy;
};

void finish_not_found(WebKitURISchemeRequest* request) {
    gobj::Error e(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
    webkit_uri_scheme_request_finish_error(request, e.get());
}

// The bundle entry a request names, when it is one of ours and exists.
std::optional<std::string> requested_entry(WebKitURISchemeRequest* request, const Scheme& scheme) {
    GUri* parsed =
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    if (!parsed) return std::nullopt;
    const char* host = g_uri_get_host(parsed);
    const char* path = g_uri_get_path(parsed);
    bool local = host && std::string(host) == "localhost";
    std::string raw_path = path ? path : "";
    g_uri_unref(parsed);
    if (!local) return std::nullopt;
    auto normal = assets::normalize_path(raw_path);
    if (!normal) return std::nullopt;
    return assets::resolve(*normal, [&](const std::string& p) {
        gsize size = 0;
        guint32 flags = 0;
        return g_resources_get_info((scheme.resource_prefix + p).c_str(),
                                    G_RESOURCE_LOOKUP_FLAGS_NONE, &size, &flags, nullptr) != FALSE;
    });
}

std::string mime_of(const std::string& entry, GBytes* bytes) {
    if (auto by_ext = assets::mime_by_extension(entry)) return *by_ext;
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes, &size);
    gboolean uncertain = FALSE;
    gobj::Text type(
        g_content_type_guess(entry.c_str(), static_cast<const guchar*>(data), size, &uncertain));
    gobj::Text mime(type ? g_content_type_get_mime_type(type.get()) : nullptr);
    return mime ? mime.get() : "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, const Scheme& scheme) {
    auto entry = requested_entry(request, scheme);
    if (!entry) return finish_not_found(request);
    gobj::Bytes bytes(g_resources_lookup_data((scheme.resource_prefix + *entry).c_str(),
                                              G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    if (!bytes) return finish_not_found(request);

    const std::string mime = mime_of(*entry, bytes.get());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (mime == "text/html") {
        const std::string nonce = assets::make_nonce();
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
        std::string body = assets::replace_nonce_placeholder(std::string_view(data, size), nonce);
        bytes.reset(g_bytes_new(body.data(), body.size()));
        const std::string policy = assets::policy_with_nonce(scheme.content_security_policy, nonce);
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    auto stream = gobj::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = gobj::adopt(webkit_uri_scheme_response_new(
        stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    // The response takes over the headers.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const WebConfig& config) {
    auto* scheme = new Scheme{config.resource_prefix + "/", config.content_security_policy};
    webkit_web_context_register_uri_scheme(
        context, config.asset_scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            if (!start_trace::on()) return serve(request, *static_cast<const Scheme*>(data));
            const double began = start_trace::now_ms();
            const std::string path = webkit_uri_scheme_request_get_path(request);
            serve(request, *static_cast<const Scheme*>(data));
            char took[32];
            std::snprintf(took, sizeof took, "%.3f", start_trace::now_ms() - began);
            start_trace::mark("served " + path + " in " + took + " ms");
        },
        scheme, [](gpointer data) { delete static_cast<Scheme*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, config.asset_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                config.asset_scheme.c_str());
}

}  // namespace tolm::platform::web
