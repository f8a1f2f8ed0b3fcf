// libFuzzer target for the local API's socket-free request handling: arbitrary bytes taken as a
// request head (method, target, fields) and a body. The head checks, the RPC transport's envelope
// decoding, the procedure lookup and the input decoding must answer every input with a response
// record, without a crash.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "local_api/http_app.hpp"
#include "surfaces/procedures.hpp"

namespace {

orvane::net::HttpRequestHead fuzzed_head(std::string_view& text) {
    // First line: method, a space, target. Then "name: value" lines until an empty one.
    orvane::net::HttpRequestHead head;
    auto line_of = [&text]() {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        return line;
    };
    const std::string_view first = line_of();
    const auto space = first.find(' ');
    head.method = std::string(first.substr(0, space));
    head.target = space == std::string_view::npos ? "/" : std::string(first.substr(space + 1));
    head.fields.push_back({"host", "127.0.0.1:17831"});
    while (!text.empty()) {
        const std::string_view line = line_of();
        if (line.empty()) break;
        const auto colon = line.find(':');
        head.fields.push_back({std::string(line.substr(0, colon)),
                               colon == std::string_view::npos ? "" : std::string(line.substr(colon + 1))});
    }
    return head;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::local_api;
    static auto router = [] {
        auto r = std::make_shared<ProcedureRouter>();
        r->provide("system", orvane::surfaces::system_procedures());
        return r;
    }();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto head = fuzzed_head(text);
    (void)decode_rpc_body(text);
    LocalApiHttpApp app(router, LocalApiContext{"http://127.0.0.1:17831"}, 17831, [] { return EventStreamRunner{}; });
    if (app.check_head(head)) return 0;
    if (head.target == "/events/local-agent") return 0;
    boost::asio::io_context io;
    boost::asio::co_spawn(io, app.handle(orvane::net::HttpServerRequest{std::move(head), std::string(text)}),
                          boost::asio::detached);
    io.run();
    return 0;
}
