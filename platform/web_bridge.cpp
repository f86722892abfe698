// The command bridge: one message from a page in, one envelope out.
#include <glib.h>

#include <atomic>
#include <cstdio>

#include "platform/bridge_message.h"
#include "platform/gobject_holder.h"
#include "platform/opener.h"
#include "platform/runtime.h"
#include "platform/start_trace.h"
#include "platform/web_internal.h"

namespace tolm::platform::web {

namespace {

// With the replace handler, bytes that are not valid UTF-8 become U+FFFD instead of making dump
// throw, so a stray byte in a command's result or error text still reaches the page.
std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The page's reply handle, answered once on the main thread whichever
// thread the answer comes from. The WebKit objects are released there too;
// when the loop is already gone the page goes with it and they are left.
InvokeReply answer_through(BridgeHost& host, JSCValue* value, WebKitScriptMessageReply* reply) {
    // Plain pointers, because the reply function is copied and each copy of Page shares the one
    // pair of references taken below. A destructor that released them would run once per copy, on
    // whatever thread dropped it; the posted job releases them instead.
    struct Page {
        WebKitScriptMessageReply* reply;
        JSCContext* js;
    };
    // The references let the answer come long after the signal handler that passed in `value` and
    // `reply` has returned.
    Page page{webkit_script_message_reply_ref(reply),
              JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    // Shared by every copy of the returned function, so the first call wins even when two threads
    // answer at once, and Page's references are released no more than once. `host` is held by
    // reference and must outlive any unanswered reply.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [&host, page, answered](InvokeResult result) {
        if (answered->exchange(true)) return;
        Json envelope = Json::object();
        if (result) {
            envelope["ok"] = std::move(*result);
        } else {
            envelope["error"] = result.error();
        }
        std::string text;
        try {
            text = dump_json(envelope);
        } catch (const std::exception& e) {
            text =
                dump_json(Json{{"error", std::string("could not encode the answer: ") + e.what()}});
        }
        // An answer that cannot reach the page would leave it waiting.
        if (!bridge::fits(text, bridge::message_budget()))
            text = dump_json(Json{{"error", bridge::kTooLargeText}});
        // The JSON is encoded on the answering thread; only the work on JSC and WebKit objects
        // waits for the main loop. Control characters are escaped in the dump, so c_str() cannot
        // cut the text short at an embedded NUL.
        host.post_main([page, text = std::move(text)] {
            auto v = gobj::adopt(jsc_value_new_string(page.js, text.c_str()));
            webkit_script_message_reply_return_value(page.reply, v.get());
            webkit_script_message_reply_unref(page.reply);
            g_object_unref(page.js);
        });
    };
}

// Success carries a null Json, which the page receives as {"ok":null}.
InvokeResult window_op(WebWindow& w, const std::string& op) {
    bool ok = false;
    if (op == "hide") {
        ok = w.hide();
    } else if (op == "show") {
        ok = w.show();
    } else if (op == "focus") {
        ok = w.set_focus();
    } else if (op == "drag") {
        ok = w.start_dragging();
    } else {
        return std::unexpected(std::string("unknown window operation"));
    }
    if (!ok) return std::unexpected(std::string("window is gone"));
    return Json();
}

}  // namespace

void handle_bridge_message(BridgeHost& host, const WebConfig& config, const std::string& label,
                           JSCValue* value, WebKitScriptMessageReply* reply) {
    // Made before any check, so that each refusal below can also be answered.
    InvokeReply answer = answer_through(host, value, reply);
    auto win = host.bridge_window(label);
    if (!win) return answer(std::unexpected(std::string("window is gone")));

    // The conversion can give null, for example for undefined, and a string_view must not be built
    // from a null pointer.
    gobj::Text text(jsc_value_to_json(value, 0));
    auto message = bridge::parse_message(text ? std::string_view(text.get()) : "");
    if (!message) return answer(std::unexpected(message.error()));
    // Both must hold before anything in the message is acted on: the key belongs to this very
    // window, so another window's key fails, and the address its view shows now lies under the
    // asset origin.
    if (!bridge::carries_key(*message, win->key()) ||
        !own_page(asset_origin(config), win->uri().c_str())) {
        std::fprintf(stderr, "[tolm] refused a call from outside the program's pages\n");
        return answer(std::unexpected("Calls are accepted only from the program's own pages"));
    }
    Json& m = *message;
    const std::string kind = m.value("kind", "");
    // value() throws when a field is present with another type, so {"kind":"emit","event":5} ends
    // in the catch and is answered with the exception's text.
    try {
        if (kind == "invoke") {
            if (!m.contains("cmd") || !m["cmd"].is_string()) {
                return answer(std::unexpected("invalid command name"));
            }
            std::string name = m["cmd"];
            if (start_trace::on()) start_trace::mark(label + " calls " + name);
            // Missing args become an empty object. The reply moves to the host with the call, so
            // the answer may come later and from another thread.
            Json args = m.contains("args") ? std::move(m["args"]) : Json::object();
            return host.invoke(std::move(name), std::move(args), label, std::move(answer));
        }
        if (kind == "emit") {
            std::string event = m.value("event", "");
            if (!valid_event_name(event)) return answer(std::unexpected("invalid event name"));
            // Stays empty when the target is absent or not a string.
            std::optional<std::string> target;
            if (m.contains("target") && m["target"].is_string()) target = m["target"];
            host.deliver_to_pages(event, m.contains("payload") ? m["payload"] : Json(),
                                  std::move(target));
            return answer(Json());
        }
        if (kind == "open") {
            std::string url = m.value("url", "");
            if (!opener_scheme(config.open_url_schemes, url))
                return answer(std::unexpected("this link cannot be opened"));
            // The launcher's answer can take a while: it is awaited on the
            // link queue, and a refusal reaches the page as an error.
            // The answer is shared: a refused task is dropped unrun.
            if (!runtime::spawn_link([url = std::move(url), answer] {
                    auto opened = opener::open_url(url);
                    if (!opened) return answer(std::unexpected(opened.error()));
                    answer(Json());
                }))
                answer(std::unexpected(std::string(opener::kBusyText)));
            // Nothing to answer here: either the queued task will do it or the refusal above
            // already has.
            return;
        }
        if (kind == "listen") {
            // Names that are not strings or not valid are skipped, and the rest of the list still
            // registers.
            if (m.contains("events") && m["events"].is_array()) {
                for (const auto& e : m["events"]) {
                    if (e.is_string() && valid_event_name(e.get_ref<const std::string&>()))
                        host.page_listens(*win, e.get<std::string>());
                }
            }
            return answer(Json());
        }
        if (kind == "ready") {
            // The start-up benchmark reads this line.
            if (start_trace::on()) {
                std::fprintf(stderr, "[tolm] page ready: %s at %.3f ms\n", label.c_str(),
                             start_trace::now_ms());
            }
            host.page_ready(label);
            return answer(Json());
        }
        if (kind == "window") return answer(window_op(*win, m.value("op", "")));
    } catch (const std::exception& e) {
        return answer(std::unexpected(std::string(e.what())));
    }
    // Reached by any kind not matched above, a missing one included.
    answer(std::unexpected("unknown message"));
}

}  // namespace tolm::platform::web
