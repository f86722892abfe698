/*
 * Answers JSON-RPC 2.0 messages, one per line, read from one file descriptor and written to
 * another. run_server cuts the byte stream into lines, handle_message turns a line into a reply or
 * into nothing, and dispatch picks the handler by method name. An empty optional means that
 * nothing is written, which is how blank lines, notifications and responses pass through. Each
 * line is answered before the next is taken, so replies leave in the order of their requests.
 */
#include <unistd.h>

#include <cerrno>

#include "base/fsutil.h"
#include "lib.h"
#include "base/text.h"

namespace tolm::mcp {

using nlohmann::json;

namespace {

json rpc_result(const json& id, json result) {
    return json{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

json rpc_error(const json& id, int code, std::string message) {
    return json{{"error", {{"code", code}, {"message", std::move(message)}}},
                {"id", id},
                {"jsonrpc", "2.0"}};
}

// Only real requests arrive here, because handle_message has already dropped notifications and
// refused ids that are neither number nor string. Every path therefore returns a reply. params is
// JSON null when the request had none, so handlers must accept that too.
json dispatch(const std::string& method, const json& id, const json& params, ServerContext& ctx,
              const Events& events) {
    if (method == "ping") return rpc_result(id, json::object());
    if (method == "initialize") return rpc_result(id, initialize(params, ctx, events));
    if (method == "tools/list") return rpc_result(id, tools_list());
    if (method == "prompts/list") return rpc_result(id, prompts_list());
    if (method == "prompts/get") {
        auto r = get_prompt(params);
        if (r) return rpc_result(id, std::move(*r));
        events.emit("unknown_prompt");
        return rpc_error(id, -32602, r.error());
    }
    if (method == "tools/call") {
        auto r = call_tool(params, ctx, events);
        if (r) return rpc_result(id, std::move(*r));
        return rpc_error(id, -32602, r.error());
    }
    events.emit("method_not_found");
    return rpc_error(id, -32601, "Method not found");
}

}  // namespace

std::optional<json> handle_message(std::string_view raw, ServerContext& ctx, const Events& events) {
    // text owns the bytes that line points into, so it has to outlive the parsing below.
    std::string text = story_text::lossy_utf8(raw);
    std::string_view line = story_text::trim(text);
    if (line.empty()) return std::nullopt;
    auto parsed = story_text::parse_json(line, 128);
    if (!parsed) {
        events.emit("parse_error");
        return rpc_error(nullptr, -32700, "Parse error");
    }
    const json& msg = *parsed;
    if (!msg.is_object()) {
        events.emit("invalid_request");
        return rpc_error(nullptr, -32600, "Invalid Request");
    }
    auto id_it = msg.find("id");
    // A missing id and an explicit null look the same in id; id_it keeps them apart. A message
    // with a method and no id is a notification, while one with "id":null gets -32600.
    json id = id_it == msg.end() ? json(nullptr) : *id_it;
    auto method = msg.find("method");
    if (method != msg.end()) {
        if (!method->is_string()) {
            events.emit("invalid_request");
            return rpc_error(id, -32600, "Invalid Request");
        }
        if (id_it == msg.end()) return std::nullopt;  // a notification
        if (!id.is_number() && !id.is_string()) {
            events.emit("invalid_request");
            return rpc_error(nullptr, -32600, "Invalid Request");
        }
        auto params_it = msg.find("params");
        json params = params_it == msg.end() ? json(nullptr) : *params_it;
        return dispatch(method->get<std::string>(), id, params, ctx, events);
    }
    if (msg.contains("result") || msg.contains("error")) return std::nullopt;  // a response
    events.emit("invalid_request");
    return rpc_error(id, -32600, "Invalid Request");
}

// Returns 0 at the end of input and 1 when a read or a write fails.
int run_server(int in_fd, int out_fd, ServerContext& ctx, const Events& events) {
    events.emit("ready");
    std::string buffer;
    bool over_long = false;
    bool pending = false;  // bytes of an unfinished line (or an over-long one) are pending
    auto reply = [&](const std::optional<json>& r) {
        if (!r) return true;
        // The replace handler puts U+FFFD in place of invalid UTF-8, where the default would
        // throw. An indent of -1 keeps the reply on one line, as the framing needs.
        std::string out = r->dump(-1, ' ', false, json::error_handler_t::replace);
        out += '\n';
        return fsutil::write_all(out_fd, out);
    };
    auto finish_line = [&]() {
        std::optional<json> r;
        if (over_long) {
            events.emit("line_too_long");
            r = rpc_error(nullptr, -32700, "Parse error");
        } else {
            r = handle_message(buffer, ctx, events);
        }
        buffer.clear();
        over_long = false;
        pending = false;
        return reply(r);
    };
    std::string block(65536, '\0');
    for (;;) {
        ssize_t n = ::read(in_fd, block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // A closed descriptor counts as end of input, so an unfinished line is still answered
            // and the result is 0.
            if (errno == EBADF)
                n = 0;
            else
                return 1;
        }
        if (n == 0) {
            if (pending && !finish_line()) return 1;
            events.emit("closed");
            return 0;
        }
        std::string_view chunk(block.data(), static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            std::size_t nl = chunk.find('\n');
            std::string_view part = chunk.substr(0, nl);
            if (!over_long) {
                // A line of exactly kMaxLineBytes is accepted. One byte more frees the buffer, and
                // the rest of that line is skipped up to its line feed, so it yields a single
                // parse error.
                if (buffer.size() + part.size() > kMaxLineBytes) {
                    buffer.clear();
                    buffer.shrink_to_fit();
                    over_long = true;
                } else {
                    buffer.append(part);
                }
            }
            pending = true;
            if (nl == std::string_view::npos) break;
            chunk.remove_prefix(nl + 1);
            if (!finish_line()) return 1;
        }
    }
}

}  // namespace tolm::mcp
