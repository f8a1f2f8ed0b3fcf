#pragma once

// The page-command dispatcher: the one table of every command the pages may call, by exact name,
// with how it runs (at once on the main thread, or as a task on the async runtime) and the keys of
// its page arguments in parameter order. The dispatcher reads and checks the arguments, then runs
// the body its owner provided, and answers once.
//
// Owners provide bodies at start-up, before `install` puts the table on the command bridge:
//
//     dispatcher.provide_now("get_llm_config", [service](const CommandInvocation&) -> CommandResult {
//         return service->get_llm_config();
//     });
//     dispatcher.provide_task("rpc_call", [](CommandInvocation call, ReplyFn reply) { ... });
//
// A "now" body answers before it returns; a "task" body already runs on the async runtime and may
// answer later, from any thread, exactly once. Each owner keeps its rows in one function of its
// own, `install_<owner>_page_commands(PageCommandDispatcher&, ...)`. A row whose owner has not
// provided a body answers "<command> is not available yet" (after its arguments were checked).
//
// Every name reaches the bridge once: providing a body twice, for a name outside the table or in
// the wrong run mode, or installing over a name the bridge already has, stops the program.

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.hpp"
#include "surfaces/page_call.hpp"

namespace orvane::surfaces {

enum class RunMode : std::uint8_t { now, task };

// How the dispatcher checks an argument before the body runs. A record is converted by its owner
// (`read_argument<T>`), which words its errors the same way.
enum class ArgType : std::uint8_t { text, boolean, u8, i32, u64, json, record };
enum class Presence : std::uint8_t { required, optional };

struct ArgSpec {
    std::string_view key;
    ArgType type;
    Presence presence = Presence::required;
};

struct CommandRow {
    std::string_view name;
    RunMode run;
    std::vector<ArgSpec> args;
};

// All page commands, in name order.
std::span<const CommandRow> page_command_table();
const CommandRow* find_page_command(std::string_view name);

// One page call as its body sees it: the arguments are a copy, so a task may keep them.
struct CommandInvocation {
    std::string command;
    std::string window_label;
    Json args = Json::object();
};

// "invalid args `<key>` for command `<command>`: <cause>".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause);
// "<command> is not available yet".
std::string not_available_text(std::string_view command);

// Reads argument `key` as T with the record engine; a missing key and every conversion error come
// back wrapped as the pages expect them.
template <class T>
std::expected<T, Json> read_argument(const CommandInvocation& call, std::string_view key) {
    auto it = call.args.find(std::string(key));
    if (it == call.args.end()) {
        return std::unexpected(Json(invalid_args_text(
            key, call.command, "command " + call.command + " missing required key " + std::string(key))));
    }
    auto value = json::from_value<T>(*it);
    if (!value) return std::unexpected(Json(invalid_args_text(key, call.command, value.error().message())));
    return std::move(*value);
}

// The same for an optional argument: a missing key or null gives none.
template <class T>
std::expected<std::optional<T>, Json> read_optional_argument(const CommandInvocation& call, std::string_view key) {
    auto it = call.args.find(std::string(key));
    if (it == call.args.end() || it->is_null()) return std::optional<T>{};
    auto value = json::from_value<T>(*it);
    if (!value) return std::unexpected(Json(invalid_args_text(key, call.command, value.error().message())));
    return std::optional<T>(std::move(*value));
}

class PageCommandDispatcher {
public:
    using NowBody = std::function<CommandResult(const CommandInvocation&)>;
    using TaskBody = std::function<void(CommandInvocation, ReplyFn)>;
    // Runs work on the async runtime.
    using Spawn = std::function<void(std::function<void()>)>;

    explicit PageCommandDispatcher(Spawn spawn);

    void provide_now(std::string_view name, NowBody body);
    void provide_task(std::string_view name, TaskBody body);
    bool provided(std::string_view name) const;
    // Every name with a body, in name order.
    std::vector<std::string> provided_names() const;

    // Registers every command of the table on the bridge, once.
    void install(CommandHost& bridge) const;

    // What the bridge calls: a "now" command answers here; a "task" command is handed to the
    // runtime and answers through `reply`.
    CommandResult run_now(const PageCall& call) const;
    void run_task(const PageCall& call, ReplyFn reply) const;

private:
    Spawn spawn_;
    std::map<std::string, NowBody, std::less<>> now_;
    std::map<std::string, TaskBody, std::less<>> task_;
};

// The arguments of `call` as `row` declares them, checked in parameter order; the first failure
// is the answer.
std::optional<Json> check_arguments(const CommandRow& row, const CommandInvocation& call);

}  // namespace orvane::surfaces
