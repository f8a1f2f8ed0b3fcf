#pragma once

// Page calls into native code and native events out to the pages.
//
// A page posts {cmd, args}; the bridge answers one JSON text, {"ok":true,"value":…} or
// {"ok":false,"error":…}. A command named "plugin:<area>|<name>" is one of the shell's own
// operations and runs only as the permission table allows; any other name is a program command
// and reaches its handler only from a page the program serves.

#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/main_thread.hpp"
#include "surfaces/page_call.hpp"
#include "shell/permissions.hpp"

namespace orvane::shell {

class FrameworkOps;

// The shell is the host of the page-call types.
using surfaces::CommandResult;
using surfaces::Json;
using surfaces::PageCall;
using surfaces::ProgramCommand;
using surfaces::ReplyFn;
using surfaces::TaskCommand;
using surfaces::WindowHost;

// Opens a URL with the desktop's default handler.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual CommandResult open_url(std::string_view url) = 0;
};

// Hands one event message to the page of one window (on the main thread).
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void deliver(std::string_view window_label, const std::string& message_json) = 0;
};

// The page calls that may wait for a later answer (a task command, an operation answered later) at
// any one time. Past it a call is refused at once with an error, and the first refusal of each run
// leaves a log line: a page that floods the bridge cannot pile up work without end.
inline constexpr std::size_t kMostWaitingPageCalls = 256;

class CommandBridge final : public surfaces::PagePort, public surfaces::CommandHost {
public:
    CommandBridge(const PermissionTable& permissions, WindowHost& windows, UrlOpener& opener, EventSink& events,
                  platform::MainThreadPoster& main_thread);

    // Program commands, by name. The page-command dispatcher installs its commands here. A name is
    // registered once: a second registration stops the program.
    void add_program_command(std::string name, ProgramCommand handler) override;
    void add_task_command(std::string name, TaskCommand handler) override;
    bool has_command(std::string_view name) const override;
    WindowHost* windows() override { return &windows_; }
    // The operations beyond windows, events and the opener (paths, dialogs, shortcuts, ...).
    void set_framework_ops(FrameworkOps* ops) { ops_ = ops; }
    // Ends the program with an exit code ("plugin:process|exit"): called on the main thread after
    // the page has had its answer.
    void set_app_exit(std::function<void(int)> exit_app) { exit_app_ = std::move(exit_app); }

    // Handles one page message and returns the reply text. Neither this nor `dispatch` nor
    // `handle_async` throws: an exception from a handler becomes an error reply and a log line.
    std::string handle(const PageCall& call);
    CommandResult dispatch(const PageCall& call);
    // Handles one page message whose command may answer later; `reply` gets the reply text once,
    // always on the main thread. Such a call holds one of `kMostWaitingPageCalls` places until it
    // is answered or its handler lets go of the reply.
    void handle_async(const PageCall& call, std::function<void(std::string)> reply);

    // A command whose answer is bytes (a picture a page loads over the page scheme, which cannot
    // carry JSON): `reply` gets the bytes or the error text once, on the main thread. Only the
    // program's own pages reach it, like every program command.
    using BytesReply = std::function<void(std::expected<std::string, std::string>)>;
    void handle_bytes(const PageCall& call, BytesReply reply);

    // Native events to every page listening for `event`, or only those of window `target`.
    void emit(std::string_view event, const Json& payload,
              std::optional<std::string_view> target = std::nullopt) override;
    // The same from any thread: the event is handed to the main thread first.
    void emit_from_any_thread(std::string event, Json payload,
                              std::optional<std::string> target = std::nullopt) override;

    // Native code listening for events that pages emit (main thread). Events that native code
    // emits go to the pages only.
    using NativeListener = std::function<void(const Json& payload, std::string_view source_label)>;
    void listen_native(std::string event, NativeListener listener);

    // A window's page went away or reloaded: its listeners are gone.
    void forget_listeners(std::string_view window_label);

    // Native code whose work belongs to a page (a running call) hears when the page's window
    // closes or its page goes away (main thread).
    void on_page_gone(PageGoneListener listener) override;
    void page_gone(std::string_view window_label, surfaces::PageLeave leave);

    static std::string reply_text(const CommandResult& result);

private:
    CommandResult dispatch_unguarded(const PageCall& call);
    // A place for a call answered later, or null when `kMostWaitingPageCalls` wait already.
    class WaitingPlace;
    std::shared_ptr<WaitingPlace> take_waiting_place(std::string_view command);
    void handle_async_unguarded(const PageCall& call, const std::shared_ptr<std::function<void(std::string)>>& reply,
                                const std::shared_ptr<std::atomic<bool>>& answered);
    CommandResult run_framework(const PageCall& call);
    CommandResult run_event_op(const PageCall& call, std::string_view op);
    void notify_native(std::string_view event, const Json& payload, std::string_view source_label);

    const PermissionTable& permissions_;
    WindowHost& windows_;
    UrlOpener& opener_;
    EventSink& events_;
    platform::MainThreadPoster& main_thread_;
    FrameworkOps* ops_ = nullptr;
    std::function<void(int)> exit_app_;
    std::map<std::string, ProgramCommand, std::less<>> program_commands_;
    std::map<std::string, TaskCommand, std::less<>> task_commands_;
    // window label -> event name -> listener ids
    std::map<std::string, std::map<std::string, std::set<long long>>, std::less<>> listeners_;
    long long next_event_id_ = 1;
    std::multimap<std::string, NativeListener, std::less<>> native_listeners_;
    std::vector<PageGoneListener> page_gone_listeners_;
    struct WaitingCalls;
    std::shared_ptr<WaitingCalls> waiting_;
};

}  // namespace orvane::shell
