/*
 * Routes each page call to its handler and brings the answer back as JSON text or bytes, and
 * passes events between pages and native code. A call goes to the shell's own operations when its
 * name starts with "plugin:", otherwise to a registered program or task command. Plain commands
 * are answered before the call returns; task commands and some shell operations answer later from
 * whatever thread, so their replies are posted to the main thread. A shared flag keeps each reply
 * to one delivery, and a counter limits the later answers outstanding through handle_async. The
 * command and listener maps have no lock and belong to the main thread.
 */
#include "command_bridge.hpp"

#include <atomic>
#include <nlohmann/json.hpp>

#include "app_core/app_identity.hpp"
#include "base/error.hpp"
#include "base/json/tree_text.hpp"
#include "base/logging.hpp"
#include "shell/framework_ops.hpp"
#include "shell/page_origin.hpp"
#include "surfaces/page_arguments.hpp"

namespace orvane::shell {

using surfaces::wrong_argument_type;

// The calls waiting for a later answer, counted from any thread (an answer may come from anywhere).
struct CommandBridge::WaitingCalls {
    // The counter has its own shared ownership: a handler may drop its reply after the bridge is
    // gone, and the place must still have a counter to lower.
    std::shared_ptr<std::atomic<std::size_t>> count = std::make_shared<std::atomic<std::size_t>>(0);
    // Calls refused since the last one accepted. Zero means that the next refusal starts a new run
    // and is logged.
    std::atomic<std::uint64_t> refused{0};
};

// One waiting call's place: given back once, when the call is answered or when the handler lets go
// of its reply without answering.
class CommandBridge::WaitingPlace {
public:
    // Taking a place is constructing this object, so the count rises here and falls again in
    // give_back or the destructor.
    explicit WaitingPlace(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) {
        count_->fetch_add(1);
    }
    // A copy would lower the count a second time for one call, so the place is shared through a
    // pointer instead.
    WaitingPlace(const WaitingPlace&) = delete;
    WaitingPlace& operator=(const WaitingPlace&) = delete;
    ~WaitingPlace() { give_back(); }
    void give_back() {
        // Both the answer and the destructor come here, perhaps on different threads; the exchange
        // lets just the first one subtract.
        if (!given_back_.exchange(true)) count_->fetch_sub(1);
    }

private:
    std::shared_ptr<std::atomic<std::size_t>> count_;
    std::atomic<bool> given_back_{false};
};

// The collaborators are kept by reference and must outlive the bridge. The framework operations
// and the exit function are absent until their setters are called.
CommandBridge::CommandBridge(const PermissionTable& permissions, WindowHost& windows, UrlOpener& opener,
                             EventSink& events, platform::MainThreadPoster& main_thread)
    : permissions_(permissions),
      windows_(windows),
      opener_(opener),
      events_(events),
      main_thread_(main_thread),
      waiting_(std::make_shared<WaitingCalls>()) {}

// Looks in both maps, so a program command and a task command cannot share a name.
bool CommandBridge::has_command(std::string_view name) const {
    return program_commands_.contains(name) || task_commands_.contains(name);
}

void CommandBridge::add_program_command(std::string name, ProgramCommand handler) {
    // One owner per name: a second registration would silently replace the first.
    if (has_command(name)) fatal("page command " + name + " is registered twice");
    program_commands_.emplace(std::move(name), std::move(handler));
}

// Builds the reply in three steps: bytes become an error, text already written in order is wrapped
// unchanged, and anything else is built as a tree and dumped. The bytes case calls this function
// again with an error, which cannot take that branch twice.
std::string CommandBridge::reply_text(const CommandResult& result) {
    // Bytes never travel inside JSON: such a command is loaded over the page scheme.
    if (result && result->is_binary())
        return reply_text(std::unexpected(Json("this command answers with bytes over the page scheme, not JSON")));
    // An answer written in its members' order goes in as written.
    if (result)
        if (auto written = surfaces::text_written_in_order(*result))
            return std::string(R"({"ok":true,"value":)") + std::string(*written) + "}";
    Json reply = result ? Json{{"ok", true}, {"value", *result}} : Json{{"ok", false}, {"error", result.error()}};
    return orvane::json::dump_tree_replacing_invalid(reply);
}

void CommandBridge::add_task_command(std::string name, TaskCommand handler) {
    if (has_command(name)) fatal("page command " + name + " is registered twice");
    task_commands_.emplace(std::move(name), std::move(handler));
}

namespace {

// What a handler threw, as the page's error and one log line: one command's fault never ends the
// program (a page message arrives in a GLib callback, where an exception would abort it).
CommandResult failed_with_exception(std::string_view command, std::string_view what) {
    ORVANE_LOG_ERROR("app_lib", "[Bridge] command {} failed: {}", command, what);
    return std::unexpected(Json("command " + std::string(command) + " failed: " + std::string(what)));
}

}  // namespace

// Answers at once, and looks among the shell operations and program commands only. A task command
// sent this way gets "Command ... not found"; it needs handle_async or handle_bytes.
std::string CommandBridge::handle(const PageCall& call) { return reply_text(dispatch(call)); }

void CommandBridge::handle_async(const PageCall& call, std::function<void(std::string)> reply) {
    // `reply` is called once whatever happens below; a handler that throws before it answered is
    // answered with the error.
    auto shared = std::make_shared<std::function<void(std::string)>>(std::move(reply));
    // Shared with the handler's reply callback, so a handler that answers and then throws does not
    // get its error sent as a second reply.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto answer_now = [shared, answered](const std::string& text) {
        if (!answered->exchange(true)) (*shared)(text);
    };
    try {
        handle_async_unguarded(call, shared, answered);
    } catch (const std::exception& e) {
        answer_now(reply_text(failed_with_exception(call.command, e.what())));
    } catch (...) {
        answer_now(reply_text(failed_with_exception(call.command, "unknown exception")));
    }
}

std::shared_ptr<CommandBridge::WaitingPlace> CommandBridge::take_waiting_place(std::string_view command) {
    // Places are taken on the main thread only, so the check and the count agree.
    if (waiting_->count->load() >= kMostWaitingPageCalls) {
        // fetch_add returns the earlier value, so only the first refusal of a run is logged.
        if (waiting_->refused.fetch_add(1) == 0)
            ORVANE_LOG_WARN("app_lib", "[Bridge] refused page command {}: {} page calls already wait for an answer",
                            command, kMostWaitingPageCalls);
        return nullptr;
    }
    // Reading and clearing in one step closes the run: after three refusals, the next accepted
    // call logs "after 3 were refused" and later ones log nothing.
    if (const auto refused = waiting_->refused.exchange(0); refused > 0)
        ORVANE_LOG_WARN("app_lib", "[Bridge] page calls accepted again after {} were refused", refused);
    return std::make_shared<WaitingPlace>(waiting_->count);
}

// Tries three routes in order: a shell operation that answers later, a call that can be answered
// now, and a task command. Only the first and the last take a waiting place.
void CommandBridge::handle_async_unguarded(const PageCall& call,
                                           const std::shared_ptr<std::function<void(std::string)>>& shared,
                                           const std::shared_ptr<std::atomic<bool>>& answered) {
    auto refuse = [&] {
        if (answered->exchange(true)) return;
        (*shared)(reply_text(std::unexpected(Json("Too many page calls wait for an answer (at most " +
                                                  std::to_string(kMostWaitingPageCalls) + "); try again"))));
    };
    if (ops_ && call.command.starts_with("plugin:") && call.command.find('|') != std::string::npos) {
        const std::string_view id = call.command;
        const auto bar = id.find('|');
        // The prefix "plugin:" is 7 characters long and holds no bar, so bar - 7 cannot go below
        // zero. For "plugin:window|close" the bar is at 13, giving the area "window" and the
        // operation "close".
        const std::string_view area = id.substr(7, bar - 7);
        const std::string_view op = id.substr(bar + 1);
        const PageOrigin origin = is_page_origin_uri(call.page_uri) ? PageOrigin::Local : PageOrigin::Remote;
        // This route bypasses dispatch, so the permission must be checked here too. A call that is
        // not allowed is not answered here: it falls through, and the check in dispatch_unguarded
        // words the refusal.
        if (ops_->answers_later(area, op) && permissions_.allows(call.command, call.window_label, origin)) {
            auto place = take_waiting_place(call.command);
            if (!place) return refuse();
            // The callback owns the place, so dropping every copy of it unanswered frees the place
            // through the destructor.
            ops_->run_later(call, area, op, [this, shared, answered, place](CommandResult result) {
                if (answered->exchange(true)) return;
                // Given back by hand, since the operation may keep its callback long after
                // answering. The text is built on the answering thread, and only the finished
                // string crosses to the main thread.
                place->give_back();
                main_thread_.post([shared, text = reply_text(result)] { (*shared)(text); });
            });
            return;
        }
    }
    auto task = task_commands_.find(call.command);
    // A task command called from a foreign page also goes this way: its handler is not run, and
    // dispatch answers that the call is not allowed.
    if (task == task_commands_.end() || !is_page_origin_uri(call.page_uri)) {
        const std::string text = handle(call);
        if (!answered->exchange(true)) (*shared)(text);
        return;
    }
    auto place = take_waiting_place(call.command);
    if (!place) return refuse();
    // The reply is delivered once, on the main thread, whichever thread answers.
    task->second(call, [this, shared, answered, place](CommandResult result) {
        // A handler that calls its reply twice has the second answer dropped before it touches the
        // place or the page.
        if (answered->exchange(true)) return;
        place->give_back();
        main_thread_.post([shared, text = reply_text(result)] { (*shared)(text); });
    });
}

namespace {

// Turns a command's result into what a byte reply carries. An error that is a JSON string is
// passed without its quotes, any other error as JSON text, and a success that is not binary
// becomes an error.
std::expected<std::string, std::string> bytes_of(const CommandResult& result) {
    if (!result) {
        if (result.error().is_string()) return std::unexpected(result.error().get<std::string>());
        return std::unexpected(orvane::json::dump_tree_replacing_invalid(result.error()));
    }
    if (!result->is_binary()) return std::unexpected(std::string("the command does not answer with bytes"));
    const auto& bytes = result->get_binary();
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

void CommandBridge::handle_bytes(const PageCall& call, BytesReply reply) {
    auto shared = std::make_shared<BytesReply>(std::move(reply));
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto answer_here = [shared, answered](std::expected<std::string, std::string> result) {
        if (!answered->exchange(true)) (*shared)(std::move(result));
    };
    try {
        // Checked before the task lookup, because a task handler is called directly below, without
        // the origin check in dispatch.
        if (!is_page_origin_uri(call.page_uri)) return answer_here(std::unexpected(not_allowed_text(call.command)));
        if (auto task = task_commands_.find(call.command); task != task_commands_.end()) {
            task->second(call, [this, shared, answered](CommandResult result) {
                if (answered->exchange(true)) return;
                // The result is turned into bytes on the answering thread; the lambda is mutable
                // so that the bytes can be moved into the reply instead of copied.
                main_thread_.post([shared, bytes = bytes_of(result)]() mutable { (*shared)(std::move(bytes)); });
            });
            return;
        }
        answer_here(bytes_of(dispatch(call)));
    } catch (const std::exception& e) {
        answer_here(bytes_of(failed_with_exception(call.command, e.what())));
    } catch (...) {
        answer_here(bytes_of(failed_with_exception(call.command, "unknown exception")));
    }
}

// Catches what a program command or shell operation throws, so handle needs no guard of its own.
// Task handlers run outside this function, which is why handle_async and handle_bytes catch as
// well.
CommandResult CommandBridge::dispatch(const PageCall& call) {
    try {
        return dispatch_unguarded(call);
    } catch (const std::exception& e) {
        return failed_with_exception(call.command, e.what());
    } catch (...) {
        return failed_with_exception(call.command, "unknown exception");
    }
}

CommandResult CommandBridge::dispatch_unguarded(const PageCall& call) {
    const PageOrigin origin = is_page_origin_uri(call.page_uri) ? PageOrigin::Local : PageOrigin::Remote;
    if (call.command.starts_with("plugin:")) {
        // A foreign origin is not refused outright here: the table decides from the command, the
        // window and the origin together.
        if (!permissions_.allows(call.command, call.window_label, origin)) {
            return std::unexpected(Json(not_allowed_text(call.command)));
        }
        return run_framework(call);
    }
    // Program commands have no grant of their own: only the program's pages reach them.
    if (origin != PageOrigin::Local) return std::unexpected(Json(not_allowed_text(call.command)));
    auto it = program_commands_.find(call.command);
    if (it == program_commands_.end()) {
        return std::unexpected(Json("Command " + call.command + " not found"));
    }
    return it->second(call);
}

namespace {

// A missing key and a value of another type both give nothing, so callers report them with the
// same message. Arguments that are not a JSON object act as if the key were missing.
std::optional<std::string> string_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

CommandResult missing(const char* key) {
    return std::unexpected(Json(std::string("missing or invalid argument `") + key + "`"));
}

}  // namespace

// Runs a shell operation that dispatch_unguarded has already allowed; call.args must not be null.
// The window and event areas end here, while an unknown app operation, or an exit with no exit
// function set, goes on to the framework operations.
CommandResult CommandBridge::run_framework(const PageCall& call) {
    const std::string_view id = call.command;
    const auto bar = id.find('|');
    const std::string_view area = id.substr(7, bar - 7);
    const std::string_view op = id.substr(bar + 1);
    const Json& args = *call.args;

    if (area == "window") {
        if (op == "get_all_windows") return Json(windows_.window_labels());
        return windows_.window_op(call.window_label, op, args);
    }
    if (area == "event") return run_event_op(call, op);
    if (area == "app") {
        if (op == "version") return Json(std::string(app::kVersion));
        if (op == "name") return Json(std::string(app::kProductName));
        if (op == "identifier") return Json(std::string(app::kAppIdentifier));
        if (op == "framework_version") return Json(std::string(app::kVersion));
        if (op == "supports_multiple_windows") return Json(true);
    }
    if (area == "process" && op == "exit" && exit_app_) {
        auto code = surfaces::page_number_or(args, "code", 0);
        if (!code) return std::unexpected(code.error());
        // The page hears its answer first; the quit follows on the main loop.
        main_thread_.post([exit_app = exit_app_, code = static_cast<int>(*code)] { exit_app(code); });
        return Json(nullptr);
    }
    if (ops_) {
        // An empty result means the operation is not one of theirs, and the search goes on. They
        // are asked first, so the deep-link and opener answers below are fallbacks.
        if (auto result = ops_->run(call, area, op)) return std::move(*result);
    }
    // Without the desktop operations no deep link is pending.
    if (area == "deep-link" && op == "get_current") return Json(nullptr);
    if (area == "opener" && op == "open_url") {
        auto url = string_arg(args, "url");
        if (!url) return missing("url");
        // The window's permission covers the operation, not the address, so each URL is checked by
        // itself before the desktop gets it.
        if (!opener_allows_url(*url)) {
            return std::unexpected(Json("Not allowed to open url " + *url));
        }
        return opener_.open_url(*url);
    }
    return std::unexpected(Json(std::string(id) + " is not available on this platform"));
}

// Handles the event area for the calling window. Every operation needs a non-empty event name,
// which is checked before the operation itself.
CommandResult CommandBridge::run_event_op(const PageCall& call, std::string_view op) {
    const Json& args = *call.args;
    auto event = string_arg(args, "event");
    if (!event || event->empty()) return missing("event");
    if (op == "listen") {
        // The page names its handler; its own id is what it later unlistens by.
        auto handler = args.find("handler");
        const bool named = handler != args.end() && !handler->is_null();
        if (named && !handler->is_number_integer())
            return std::unexpected(wrong_argument_type("handler", "an integer"));
        // A null handler counts as unnamed and draws from the bridge's own counter, starting at 1.
        // The ids are a set, so listening again with the same id adds nothing.
        const long long id = named ? handler->get<long long>() : next_event_id_++;
        listeners_[call.window_label][*event].insert(id);
        return Json(id);
    }
    if (op == "unlisten") {
        auto it = args.find("eventId");
        if (it != args.end() && !it->is_null() && !it->is_number_integer()) {
            return std::unexpected(wrong_argument_type("eventId", "an integer"));
        }
        auto window = listeners_.find(call.window_label);
        if (window != listeners_.end()) {
            // With an id, one listener goes; with a missing or null id, all of this window's
            // listeners for the event go.
            if (it != args.end() && it->is_number_integer()) {
                // This can leave an empty set under the event's name, which emit has to skip.
                window->second[*event].erase(it->get<long long>());
            } else {
                window->second.erase(*event);
            }
        }
        return Json(nullptr);
    }
    const Json payload = args.contains("payload") ? args.at("payload") : Json(nullptr);
    if (op == "emit") {
        // The sending window gets its own event too if it listens for it. Pages come before native
        // listeners, which also learn the sender's label.
        emit(*event, payload);
        notify_native(*event, payload, call.window_label);
        return Json(nullptr);
    }
    if (op == "emit_to") {
        auto target = string_arg(args, "target");
        if (!target) return missing("target");
        // Goes to the target window's page only; native listeners are not told.
        emit(*event, payload, *target);
        return Json(nullptr);
    }
    return std::unexpected(Json("unknown event operation"));
}

void CommandBridge::emit(std::string_view event, const Json& payload, std::optional<std::string_view> target) {
    for (const auto& [label, events] : listeners_) {
        if (target && label != *target) continue;
        // The inner map has no transparent comparison, unlike the outer one, so the lookup needs a
        // real string.
        auto it = events.find(std::string(event));
        if (it == events.end() || it->second.empty()) continue;
        // A window gets one message per event however many ids it holds, carrying the smallest:
        // with ids 3 and 7 the message says 3.
        const Json message{{"event", event}, {"id", *it->second.begin()}, {"payload", payload}};
        events_.deliver(label, orvane::json::dump_tree_replacing_invalid(message));
    }
}

void CommandBridge::emit_from_any_thread(std::string event, Json payload, std::optional<std::string> target) {
    // The lambda owns the name, payload and target, so the view made from the target stays valid
    // while emit runs. It also holds the bridge's address, so the bridge must still exist when the
    // post runs.
    main_thread_.post([this, event = std::move(event), payload = std::move(payload), target = std::move(target)] {
        emit(event, payload, target ? std::optional<std::string_view>(*target) : std::nullopt);
    });
}

void CommandBridge::listen_native(std::string event, NativeListener listener) {
    // A multimap, so several listeners may share an event; they run in the order they were added.
    native_listeners_.emplace(std::move(event), std::move(listener));
}

void CommandBridge::notify_native(std::string_view event, const Json& payload, std::string_view source_label) {
    auto [first, last] = native_listeners_.equal_range(event);
    for (auto it = first; it != last; ++it) it->second(payload, source_label);
}

void CommandBridge::forget_listeners(std::string_view window_label) {
    auto it = listeners_.find(window_label);
    if (it != listeners_.end()) listeners_.erase(it);
    // Told after the page's listeners are erased, so an event emitted from such a callback no
    // longer goes to the old page. It is told even when the page never listened for anything.
    page_gone(window_label, surfaces::PageLeave::PageGone);
}

void CommandBridge::on_page_gone(PageGoneListener listener) { page_gone_listeners_.push_back(std::move(listener)); }

void CommandBridge::page_gone(std::string_view window_label, surfaces::PageLeave leave) {
    // Runs in registration order. A callback must not register another one here, since growing the
    // vector would invalidate the loop.
    for (const auto& listener : page_gone_listeners_) listener(window_label, leave);
}

}  // namespace orvane::shell
