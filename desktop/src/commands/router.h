#pragma once
// The one command router between the pages and the native side. A page
// calls a command by name with a JSON object of camelCase arguments and gets
// one answer: a JSON value, or an error message it shows as it is.
#include "platform/app.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tolm::commands {

using Json = nlohmann::ordered_json;  // answers keep the order they were built in
using Result = std::expected<Json, std::string>;

// Resolves the page's call; called exactly once, from any thread.
using Reply = std::function<void(Result)>;

struct Call {
    std::string name;
    Json args;           // the page's argument object
    std::string window;  // label of the calling window
    Reply reply;
};

enum class Runs { Sync, Async };

// A missing or mistyped argument. The router answers the call with its text
// and the handler's body does not run.
class ArgError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Context {
public:
    Context(platform::App& app, std::string_view command, const Json& args, std::string window)
        : app(app), command(command), args(args), window(std::move(window)) {}

    platform::App& app;
    std::string_view command;
    const Json& args;
    std::string window;

    // A required argument. Absent, null or of the wrong type: ArgError.
    template <class T>
    T arg(const char* key) const {
        auto it = args.is_object() ? args.find(key) : args.end();
        if (it == args.end() || it->is_null()) throw ArgError(error_text(key, "missing required key " + std::string(key)));
        try {
            return it->get<T>();
        } catch (const nlohmann::json::exception& e) {
            throw ArgError(error_text(key, e.what()));
        }
    }

    // An argument the owning command takes as optional: absent or null gives
    // nothing; present with the wrong type is still an ArgError.
    template <class T>
    std::optional<T> opt(const char* key) const {
        auto it = args.is_object() ? args.find(key) : args.end();
        if (it == args.end() || it->is_null()) return std::nullopt;
        try {
            return it->get<T>();
        } catch (const nlohmann::json::exception& e) {
            throw ArgError(error_text(key, e.what()));
        }
    }

private:
    std::string error_text(const char* key, const std::string& why) const {
        return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
               "`: " + why;
    }
};

using Handler = std::function<Result(Context&)>;

struct Command {
    std::string name;
    Runs runs;
    Handler handler;
};

class Router {
public:
    explicit Router(platform::App& app) : app_(app) {}

    // Adds a command; a second command of the same name replaces nothing and
    // is a programming error.
    void add(Command command);

    // Dispatches one call. Unknown names (exact, case-sensitive) return false
    // and leave the call unanswered for the window layer to refuse.
    bool dispatch(Call call);

    bool knows(std::string_view name) const;

private:
    platform::App& app_;
    std::unordered_map<std::string, Command> table_;
};

// The window layer's refusal of a name the router does not know.
std::string not_found_text(std::string_view name);

// Fills the router with every command of the program (table.cpp).
void register_all(Router& router);

}  // namespace tolm::commands
