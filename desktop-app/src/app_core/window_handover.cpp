#include "app_core/window_handover.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <system_error>

#include "app_core/app_identity.hpp"
#include "base/logging.hpp"
#include "platform/directories.hpp"
#include "platform/local_socket.hpp"
#include "platform/local_socket_server.hpp"

namespace orvane::app {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kWindowHandOverLog = "app_lib::handover";
// The message is a few short lines: anything longer is not one.
constexpr std::size_t kMaxHandOverMessage = 8 * 1024;
constexpr auto kHandOverReadLimit = std::chrono::seconds(2);
constexpr auto kHandOverClientLimit = std::chrono::seconds(5);
constexpr std::string_view kShownAnswer = "shown\n";
constexpr std::string_view kNoWindowAnswer = "no-window\n";

}  // namespace

struct WindowHandOverServer::State {
    asio::strand<asio::any_io_executor> strand;
    std::unique_ptr<platform::LocalSocketListener> listener;
    std::filesystem::path path;
    ShowWindowFn show;
};

namespace {

// Reads until the message's empty line, the cap or the deadline; nothing when no message came.
asio::awaitable<std::optional<std::string>> read_handover_message(platform::LocalSocketListener::Socket& socket) {
    std::string text;
    asio::steady_timer timer(socket.get_executor(), kHandOverReadLimit);
    char chunk[512];
    while (text.find("\n\n") == std::string::npos) {
        if (text.size() > kMaxHandOverMessage) co_return std::nullopt;
        auto result = co_await (socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable)) ||
                                timer.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (result.index() == 1) co_return std::nullopt;
        auto [ec, n] = std::get<0>(result);
        if (ec) co_return std::nullopt;
        text.append(chunk, n);
    }
    co_return text;
}

asio::awaitable<void> answer_handover(WindowHandOverServer::State& state,
                                      platform::LocalSocketListener::Socket socket) {
    auto text = co_await read_handover_message(socket);
    auto request = text ? parse_handover_message(*text) : std::nullopt;
    if (!request) {
        ORVANE_LOG_WARN(kWindowHandOverLog, "[HandOver] not a hand-over message; closed");
        co_return;
    }
    const bool shown = state.show && state.show(*request);
    ORVANE_LOG_INFO(kWindowHandOverLog, "[HandOver] a second start handed over links={} shown={}",
                    request->links.size(), shown);
    const std::string_view answer = shown ? kShownAnswer : kNoWindowAnswer;
    asio::steady_timer timer(socket.get_executor(), kHandOverReadLimit);
    (void)co_await (
        asio::async_write(socket, asio::buffer(answer.data(), answer.size()), asio::as_tuple(asio::use_awaitable)) ||
        timer.async_wait(asio::as_tuple(asio::use_awaitable)));
}

// One client at a time, each bounded by its deadline: the message is a few bytes from a start
// the user made.
asio::awaitable<void> serve_handovers(std::shared_ptr<WindowHandOverServer::State> state) {
    for (;;) {
        auto socket = co_await state->listener->accept();
        if (!socket) {
            if (socket.error().message() == platform::kListenerClosed) co_return;
            ORVANE_LOG_WARN(kWindowHandOverLog, "[HandOver] accept failed: {}", socket.error().message());
            asio::steady_timer pause(state->strand, std::chrono::milliseconds(200));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        co_await answer_handover(*state, std::move(*socket));
    }
}

}  // namespace

Result<std::filesystem::path> window_handover_socket_path() {
    auto directories = platform::make_app_directories(std::string(kAppIdentifier));
    auto dir = directories->config_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / kWindowHandOverSocketName;
}

std::string handover_message(const std::vector<std::string>& links) {
    std::string text = "show\n";
    for (const auto& link : links) {
        // A link is one line: one that is not cannot be handed over as it is.
        if (link.find_first_of("\r\n") != std::string::npos) continue;
        text += "link " + link + "\n";
    }
    return text + "\n";
}

std::optional<HandOverRequest> parse_handover_message(std::string_view text) {
    const std::size_t end = text.find("\n\n");
    if (end == std::string_view::npos || !text.starts_with("show\n")) return std::nullopt;
    HandOverRequest request;
    std::string_view rest = text.substr(5, end + 1 - 5);
    while (!rest.empty()) {
        const std::size_t eol = rest.find('\n');
        const std::string_view line = rest.substr(0, eol);
        rest.remove_prefix(eol + 1);
        if (!line.starts_with("link ")) return std::nullopt;
        request.links.emplace_back(line.substr(5));
    }
    return request;
}

HandOverOutcome hand_over_to_running_program(const std::filesystem::path& socket,
                                             const std::vector<std::string>& links) {
    auto connection = platform::LocalStreamConnection::connect(socket);
    if (!connection) return HandOverOutcome::unreachable;
    const auto deadline = std::chrono::steady_clock::now() + kHandOverClientLimit;
    if (!connection->write_all(handover_message(links), deadline).ok()) {
        return HandOverOutcome::unreachable;
    }
    std::string answer;
    char c = 0;
    while (answer.size() < 32 && connection->read_exact(&c, 1, deadline).ok()) {
        answer += c;
        if (c == '\n') break;
    }
    if (answer == kShownAnswer) return HandOverOutcome::shown;
    if (answer == kNoWindowAnswer) return HandOverOutcome::no_window;
    return HandOverOutcome::unreachable;
}

Result<std::unique_ptr<WindowHandOverServer>> WindowHandOverServer::start(asio::any_io_executor executor,
                                                                          const std::filesystem::path& socket,
                                                                          ShowWindowFn show) {
    auto strand = asio::make_strand(executor);
    auto listener = platform::listen_local_socket(strand, socket);
    if (!listener) return std::unexpected(listener.error());
    auto state = std::make_shared<State>(State{std::move(strand), std::move(*listener), socket, std::move(show)});
    asio::co_spawn(state->strand, serve_handovers(state), asio::detached);
    return std::unique_ptr<WindowHandOverServer>(new WindowHandOverServer(state));
}

WindowHandOverServer::~WindowHandOverServer() {
    // Closed on its strand, where it accepts; the listener removes the socket file if it is still
    // the one it bound. Bounded: a runtime that has stopped runs nothing any more.
    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    asio::post(state_->strand, [state = state_, closed] {
        state->listener->close();
        closed->set_value();
    });
    (void)done.wait_for(std::chrono::seconds(2));
}

std::unique_ptr<WindowHandOverServer> serve_window_handover(asio::any_io_executor executor, ShowWindowFn show) {
    auto path = window_handover_socket_path();
    if (!path) {
        ORVANE_LOG_WARN(kWindowHandOverLog, "[HandOver] no socket: {}", path.error().message());
        return nullptr;
    }
    auto server = WindowHandOverServer::start(std::move(executor), *path, std::move(show));
    if (!server) {
        ORVANE_LOG_WARN(kWindowHandOverLog, "[HandOver] cannot listen at {}: {}", path->string(),
                        server.error().message());
        return nullptr;
    }
    return std::move(*server);
}

}  // namespace orvane::app
