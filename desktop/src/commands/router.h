#pragma once
// The one command router between the pages and the native side. A page
// calls a command by name with a JSON object of camelCase arguments and gets
// one answer: a JSON value, or an error message it shows as it is.
#include <cmath>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "platform/app.h"

namespace tolm::commands {

// The bridge's own JSON type: answers keep the order they were built in and
// cross the seam as they are.
using Json = platform::Json;
using Result = std::expected<Json, std::string>;

// Resolves the page's call; called exactly once, from any thread.
using Reply = std::function<void(Result)>;

struct Call {
    std::string name;
    Json args;           // the page's argument object
    std::string window;  // label of the calling window
    Reply reply;
};

// Sync: on the main thread. Async: on a worker. Blocking: on the blocking
// pool, for bodies that wait on something slow (the keyring, a dialog) and
// must not hold a worker meanwhile. Link: on the link queue, one at a time,
// for bodies that wait on a desktop launcher.
enum class Runs { Sync, Async, Blocking, Link };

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
        if (it == args.end() || it->is_null())
            throw ArgError(error_text(key, "missing required key " + std::string(key)));
        return convert<T>(key, *it);
    }

    // An argument the owning command takes as optional: absent or null gives
    // nothing; present with the wrong type is still an ArgError.
    template <class T>
    std::optional<T> opt(const char* key) const {
        auto it = args.is_object() ? args.find(key) : args.end();
        if (it == args.end() || it->is_null()) return std::nullopt;
        return convert<T>(key, *it);
    }

  private:
    // Integers are taken only whole and in range: JSON's own conversion
    // would wrap -1 into an unsigned maximum and cut 1.5 down to 1.
    template <class T>
    T convert(const char* key, const Json& value) const {
        if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
            if (auto whole = whole_number<T>(value)) return *whole;
            throw ArgError(error_text(key, std::string("expected ") +
                                               (std::is_signed_v<T> ? "a" : "an unsigned") +
                                               " whole number in range, got " + value.dump()));
        } else {
            try {
                return value.get<T>();
            } catch (const nlohmann::json::exception& e) {
                throw ArgError(error_text(key, e.what()));
            }
        }
    }

    template <class T>
    static std::optional<T> whole_number(const Json& value) {
        using limits = std::numeric_limits<T>;
        if (value.is_number_unsigned()) {
            auto v = value.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(limits::max())) return std::nullopt;
            return static_cast<T>(v);
        }
        if (value.is_number_integer()) {
            auto v = value.get<std::int64_t>();
            if (v < 0 && !std::is_signed_v<T>) return std::nullopt;
            if (std::is_signed_v<T> && v < static_cast<std::int64_t>(limits::min()))
                return std::nullopt;
            if (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(limits::max()))
                return std::nullopt;
            return static_cast<T>(v);
        }
        if (value.is_number_float()) {
            // 2^63 and 2^64 are exact doubles; the bounds are checked below
            // them so the cast never overflows.
            double d = value.get<double>();
            if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
            if (d < static_cast<double>(limits::min())) return std::nullopt;
            if (d >= std::ldexp(1.0, limits::digits)) return std::nullopt;
            return static_cast<T>(d);
        }
        return std::nullopt;
    }

    std::string error_text(const char* key, const std::string& why) const {
        return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
               "`: " + why;
    }
};

using Handler = std::function<Result(Context&)>;

// Lets a sync command wait for state that is not ready yet without holding
// the main thread: `hold(app, run)` either answers false (the command runs
// now) or keeps `run` and calls it on the main thread once the state is
// ready.
using Hold = std::function<bool(platform::App&, std::function<void()> run)>;

struct Command {
    std::string name;
    Runs runs;
    Handler handler;
    Hold hold = nullptr;  // sync commands only
};

class Router {
  public:
    explicit Router(platform::App& app) : app_(app) {}

    // Adds a command; a second command of the same name replaces nothing and
    // is a programming error.
    void add(Command command);

    // Dispatches one call. An unknown name (exact, case-sensitive) is
    // answered with the refusal of not_found_text; returns whether the name
    // was known.
    bool dispatch(Call call);

    bool knows(std::string_view name) const;

  private:
    platform::App& app_;
    std::unordered_map<std::string, Command> table_;
};

// The refusal of a name the router does not know.
std::string not_found_text(std::string_view name);

// Fills the router with every command of the program (table.cpp).
void register_all(Router& router);

}  // namespace tolm::commands
