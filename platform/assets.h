#pragma once
// Serving the embedded front-end: which bundle entry answers a request path,
// the content security policy sent with each page, and the per-response
// style nonce. Pure functions, so they are tested without a display.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolm::platform::assets {

// The text a page writes as the nonce of its inline style blocks; every
// occurrence is replaced with the response's fresh nonce.
inline constexpr std::string_view kStyleNoncePlaceholder = "__TOLM_STYLE_NONCE__";

// The request path made safe: percent escapes decoded, leading slashes and
// "." segments dropped. Nothing when it tries to leave the root ("..") or
// holds a NUL or a backslash.
std::optional<std::string> normalize_path(std::string_view raw_path);

// The bundle entry that answers `path` (already normalized): the path
// itself, then path + ".html", path + "/index.html", then "index.html".
// Nothing when none of them exists.
std::optional<std::string> resolve(std::string_view path,
                                   const std::function<bool(const std::string&)>& exists);

// The policy header for one response: `policy` with 'nonce-<nonce>' added
// to style-src (a style-src directive is added when the policy has none).
std::string policy_with_nonce(std::string_view policy, std::string_view nonce);

// Every nonce placeholder in `body` replaced with `nonce`.
std::string replace_nonce_placeholder(std::string_view body, std::string_view nonce);

// A fresh nonce: 16 random bytes as base64 text.
std::string make_nonce();

// The MIME type by file extension, or nothing for an extension it does not
// know (the caller then sniffs the content).
std::optional<std::string> mime_by_extension(std::string_view path);

}  // namespace tolm::platform::assets
