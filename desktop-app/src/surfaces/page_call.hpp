#pragma once

// What a page call is, as every module that serves the pages sees it: the call, its answer, the
// way a later answer is given, and the pages and windows a command reaches. The shell's command
// bridge is one host of these; a program without windows has pages that reach nothing.

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::surfaces {

using Json = nlohmann::json;
// A failing command answers a JSON value: usually an error text.
using CommandResult = std::expected<Json, Json>;

// An answer whose members reach the page in the order they were written (a record's declared
// member order), where a value tree would put them in byte order: the JSON text as written,
// carried inside the answer and put into the reply unchanged. `json_text` is one JSON value.
Json written_in_order(std::string json_text);
// The written text of such an answer; none for any other value.
std::optional<std::string_view> text_written_in_order(const Json& answer);

struct PageCall {
    std::string window_label;
    std::string page_uri;  // the document that made the call
    std::string command;
    const Json* args = nullptr;  // always an object; never null while handled
};

// Window operations of the shell, by window label. Called on the main thread only.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    // Runs `op` (the name after "plugin:window|") on the window `label`; an operation the host
    // does not carry out answers an error.
    virtual CommandResult window_op(std::string_view label, std::string_view op, const Json& args) = 0;
    virtual std::vector<std::string> window_labels() const = 0;
};

// A command answered before it returns, on the main thread.
using ProgramCommand = std::function<CommandResult(const PageCall&)>;
// A command answered later: it may hand its work to the async runtime and call `reply` once, from
// any thread. `call.args` is valid only until the handler returns, so it copies what it needs.
using ReplyFn = std::function<void(CommandResult)>;
using TaskCommand = std::function<void(const PageCall&, ReplyFn reply)>;

// How a window's page left the user: its window was closed, which only hides it (the page goes on
// running and its calls with it), or the page itself went away (reloaded, or its process ended).
enum class PageLeave : std::uint8_t { WindowHidden, PageGone };

// What page commands reach of the pages: their events and their going away, and the windows.
// The command bridge is one; a program without windows has one that reaches no page.
class PagePort {
public:
    using PageGoneListener = std::function<void(std::string_view window_label, PageLeave leave)>;
    virtual ~PagePort() = default;
    // Native events to every page listening for `event`, or only those of window `target` (main
    // thread).
    virtual void emit(std::string_view event, const Json& payload,
                      std::optional<std::string_view> target = std::nullopt) = 0;
    // The same from any thread.
    virtual void emit_from_any_thread(std::string event, Json payload,
                                      std::optional<std::string> target = std::nullopt) = 0;
    // Hears when a window closes (hidden) or its page goes away, and which of the two (main thread).
    virtual void on_page_gone(PageGoneListener listener) = 0;
    // The windows, or null where the program has none.
    virtual WindowHost* windows() = 0;
};

// Where page commands are registered by name: the command bridge of the window program.
class CommandHost {
public:
    virtual ~CommandHost() = default;
    // A name is registered once: a second registration stops the program.
    virtual void add_program_command(std::string name, ProgramCommand handler) = 0;
    virtual void add_task_command(std::string name, TaskCommand handler) = 0;
    virtual bool has_command(std::string_view name) const = 0;
};

}  // namespace orvane::surfaces
