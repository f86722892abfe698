/*
 * Finds a call's command by name and has its handler run in place, after a hold, or on one of the
 * runtime's queues. Each route goes through one wrapper that turns exceptions into error answers.
 * The table has no lock, so adding commands must not overlap with dispatching.
 */
#include "commands/router.h"

#include <memory>

#include "platform/opener.h"
#include "platform/runtime.h"

namespace tolm::commands {

namespace {

Result run_handler(const Handler& handler, platform::App& app, std::string_view name,
                   const Json& args, std::string window) {
    Context ctx(app, name, args, std::move(window));
    try {
        return handler(ctx);
    } catch (const ArgError& e) {
        return std::unexpected(std::string(e.what()));
    } catch (const std::exception& e) {
        // A handler that throws still answers: a page must never wait for
        // a call that will not come back.
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace

void Router::add(Command command) {
    // The name is copied out for the key because the command is moved in whole and `dispatch`
    // still reads its `name` later.
    auto name = command.name;
    auto [it, inserted] = table_.emplace(std::move(name), std::move(command));
    if (!inserted) throw std::logic_error("command registered twice: " + it->first);
}

bool Router::knows(std::string_view name) const { return table_.count(std::string(name)) != 0; }

bool Router::dispatch(Call call) {
    auto it = table_.find(call.name);
    if (it == table_.end()) {
        call.reply(std::unexpected(not_found_text(call.name)));
        return false;
    }
    const Command& command = it->second;
    if (command.runs == Runs::Sync && !command.hold) {
        call.reply(run_handler(command.handler, app_, command.name, call.args, call.window));
        return true;
    }
    // The task may run after `dispatch` has returned, and the handler's Context refers to the
    // arguments without copying them, so the shared Call keeps them alive.
    auto shared = std::make_shared<Call>(std::move(call));
    platform::App* app = &app_;
    const Command* cmd = &command;  // the table outlives every call
    auto task = [shared, app, cmd] {
        shared->reply(run_handler(cmd->handler, *app, cmd->name, shared->args, shared->window));
    };
    if (command.runs == Runs::Sync) {
        // The hold gets a copy of the task, so after a false answer it can still be run here,
        // once.
        if (!command.hold(app_, task)) task();
        return true;
    }
    if (command.runs == Runs::Blocking) {
        platform::runtime::spawn_blocking(std::move(task));
    } else if (command.runs == Runs::Link) {
        // A refused task does not run, so the reply is sent from here and the page still gets one
        // answer.
        if (!platform::runtime::spawn_link(task))
            shared->reply(std::unexpected(std::string(platform::opener::kBusyText)));
    } else {
        platform::runtime::spawn(std::move(task));
    }
    return true;
}

std::string not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

}  // namespace tolm::commands
