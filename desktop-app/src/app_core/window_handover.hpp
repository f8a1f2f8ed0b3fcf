#pragma once

// A second start of the window program hands over to the one already running instead of only
// naming it: over a per-user local socket beside the instance lock (owner-only file in the
// private config folder, peers of another user refused), one short message asks the running
// program to show and raise its main window, with the links of the program's scheme the second
// start was given. The running program answers in one line whether it has a window to show
// (`orvane --headless` has none).
//
// The message: "show\n", then one "link <link>\n" per link, then an empty line. The answer:
// "shown\n" or "no-window\n".

#include <boost/asio/any_io_executor.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace orvane::app {

inline constexpr std::string_view kWindowHandOverSocketName = "com.quor.orvane.window.sock";

// The socket's path, in the config folder beside the instance lock.
Result<std::filesystem::path> window_handover_socket_path();

enum class HandOverOutcome {
    shown,        // the running program shows its main window
    no_window,    // it runs without a window (`--headless`)
    unreachable,  // nobody answered as expected (an older program, a stale file, a time-out)
};

// Asks the program listening at `socket` to show its window, handing it `links`. Blocking, bounded
// by a short deadline.
HandOverOutcome hand_over_to_running_program(const std::filesystem::path& socket,
                                             const std::vector<std::string>& links);

// The parsed message; nothing when it is not one.
struct HandOverRequest {
    std::vector<std::string> links;
};
std::optional<HandOverRequest> parse_handover_message(std::string_view text);
std::string handover_message(const std::vector<std::string>& links);

// Called on the runtime for each request; true when a window will be shown. Empty: no window
// (the answer is "no-window").
using ShowWindowFn = std::function<bool(const HandOverRequest&)>;

// Listens at `socket` until it goes; then the socket file is removed if it is still its own.
class WindowHandOverServer {
public:
    static Result<std::unique_ptr<WindowHandOverServer>> start(boost::asio::any_io_executor executor,
                                                               const std::filesystem::path& socket, ShowWindowFn show);
    ~WindowHandOverServer();
    WindowHandOverServer(const WindowHandOverServer&) = delete;
    WindowHandOverServer& operator=(const WindowHandOverServer&) = delete;

    struct State;

private:
    explicit WindowHandOverServer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// Both programs: serves hand-overs at the usual path, logging (not failing) when it cannot.
std::unique_ptr<WindowHandOverServer> serve_window_handover(boost::asio::any_io_executor executor, ShowWindowFn show);

}  // namespace orvane::app
