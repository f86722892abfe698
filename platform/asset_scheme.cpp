// The asset scheme: the front-end bundle served from the embedded GResource,
// each page with the content security policy and a fresh style nonce.
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/assets.h"
#include "platform/gobject_holder.h"
#include "platform/start_trace.h"
#include "platform/web_internal.h"

namespace tolm::platform::web {

namespace {

using Extent = BundlePages::Extent;

// Widens `extent` by every entry under `folder` stored as is: those are the
// image's own bytes (a compressed entry comes back as a heap copy).
void widen_by_entries(const std::string& folder, std::optional<Extent>& extent) {
    // The folder must end in a slash, because each child's path is built by plain joining below.
    // An unknown folder gives null, so this return has nothing to free.
    char** names =
        g_resources_enumerate_children(folder.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!names) return;
    for (char** n = names; *n; ++n) {
        const std::string path = folder + *n;
        if (path.ends_with('/')) {
            widen_by_entries(path, extent);
            continue;
        }
        gsize size = 0;
        guint32 flags = 0;
        if (!g_resources_get_info(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &size, &flags,
                                  nullptr) ||
            (flags & G_RESOURCE_FLAGS_COMPRESSED) != 0) {
            continue;
        }
        gobj::Bytes bytes(
            g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
        if (!bytes) continue;
        gsize length = 0;
        const auto start = reinterpret_cast<std::uintptr_t>(g_bytes_get_data(bytes.get(), &length));
        // The first entry sets both ends and later ones stretch them: entries at 0x5000-0x5200 and
        // 0x4000-0x4100 give 0x4000-0x5200. Whatever lies between two entries is covered too, so
        // the caller has to check the whole range.
        if (!extent) extent = Extent{start, start + length};
        extent->first = std::min(extent->first, start);
        extent->second = std::max(extent->second, start + length);
    }
    g_strfreev(names);
}

// True when a single read-only load segment of the main program holds the whole extent. drop()
// depends on this: discarded pages of an unwritten file mapping are read back from the file,
// whereas discarded heap pages would come back as zeros.
bool in_read_only_image(const Extent& extent) {
    struct Probe {
        Extent extent;
        bool inside = false;
    } probe{extent};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* p = static_cast<Probe*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& h = info->dlpi_phdr[i];
                // The flags are compared for equality, so a segment that is also executable or
                // writable does not count.
                if (h.p_type != PT_LOAD || h.p_flags != PF_R) continue;
                const std::uintptr_t lo = info->dlpi_addr + h.p_vaddr;
                if (p->extent.first >= lo && p->extent.second <= lo + h.p_memsz) p->inside = true;
            }
            return 1;  // the program comes first; the libraries are not ours
        },
        &probe);
    return probe.inside;
}

}  // namespace

// Has to come before the first drop(), which works out the extent from the prefix once and keeps
// the result; a prefix set later changes nothing.
void BundlePages::set_prefix(std::string prefix) { prefix_ = std::move(prefix); }

void BundlePages::drop_and_keep_dropping() {
    drop();
    armed_ = true;
}

// Schedules one drop for a burst of responses: while the timer is pending, further calls return at
// once. The timer is not restarted, so it runs about two seconds after the first response of the
// burst. It holds a plain pointer to this object, which must outlive it.
void BundlePages::served() {
    if (!armed_ || pending_) return;
    pending_ = true;
    g_timeout_add_seconds_full(
        G_PRIORITY_LOW, 2,
        [](gpointer self) -> gboolean {
            auto* pages = static_cast<BundlePages*>(self);
            pages->pending_ = false;
            pages->drop();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

// Returns how many bytes were given back to the kernel, or 0 when there was nothing to give or the
// call failed. The entries stay readable; the next access has to fault their pages in again.
std::size_t BundlePages::drop() {
    std::optional<Extent> extent;
    {
        std::lock_guard lock(mutex_);
        if (!extent_known_) {
            // Set before the search, so a bundle with no usable extent is remembered too and not
            // walked again.
            extent_known_ = true;
            if (!prefix_.empty()) widen_by_entries(prefix_, extent_);
            if (extent_ && !in_read_only_image(*extent_)) extent_.reset();
        }
        extent = extent_;
    }
    if (!extent) return 0;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Rounded inwards, so that only pages lying wholly within the extent are dropped. With
    // 4096-byte pages, 5000 to 20000 becomes 8192 to 16384, while 5000 to 6000 gives 8192 and
    // 4096, and the test below returns 0.
    const std::uintptr_t first = (extent->first + page - 1) / page * page;
    const std::uintptr_t last = extent->second / page * page;
    if (last <= first) return 0;
    if (::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0) return 0;
    return last - first;
}

namespace {

struct Scheme {
    std::string resource_prefix;  // with its trailing slash
    std::string content_security_policy;
};

BundlePages& bundle_pages() {
    static BundlePages pages;
    return pages;
}

void finish_not_found(WebKitURISchemeRequest* request) {
    gobj::Error e(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
    webkit_uri_scheme_request_finish_error(request, e.get());
}

// The bundle entry a request names, when it is one of ours and exists.
std::optional<std::string> requested_entry(WebKitURISchemeRequest* request, const Scheme& scheme) {
    // Parsed with the escapes kept, so that normalize_path() is the one place that decodes them;
    // decoding twice would turn %252e into a dot.
    GUri* parsed =
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    if (!parsed) return std::nullopt;
    const char* host = g_uri_get_host(parsed);
    const char* path = g_uri_get_path(parsed);
    bool local = host && std::string(host) == "localhost";
    // The host and path pointers belong to the parsed URI, so both are compared or copied before
    // it is released.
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
        // One nonce goes into both the body and the header; the browser applies an inline style
        // block only when the two agree.
        const std::string nonce = assets::make_nonce();
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
        std::string body = assets::replace_nonce_placeholder(std::string_view(data, size), nonce);
        // The data pointer refers to the old bytes, so the new body has to be complete before this
        // reset releases them. The response length further down is then taken from the replaced
        // bytes.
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
    bundle_pages().served();
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const WebConfig& config) {
    // Handed to WebKit as raw user data and deleted by the destroy callback below. The entry
    // lookups and the extent walk rely on the slash added here.
    auto* scheme = new Scheme{config.resource_prefix + "/", config.content_security_policy};
    bundle_pages().set_prefix(scheme->resource_prefix);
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

namespace tolm::platform {

// Call it after register_asset_scheme(): with the prefix still empty, the first drop would settle
// on having no extent, and later drops would do nothing.
void release_served_assets() { web::bundle_pages().drop_and_keep_dropping(); }

}  // namespace tolm::platform
