#pragma once

// Calls of the local API's domains as the server makes them: the router's entry, its decoding
// step, then the body, with the error record or the answer text the caller receives.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/tree_text.hpp"
#include "database/pool.hpp"
#include "surfaces/procedures.hpp"
#include "platform/testing/run_awaitable.hpp"

namespace orvane::surfaces::testing {

namespace asio = boost::asio;

struct RoutedAnswer {
    int status = 0;    // 200, or the error record's status
    std::string body;  // the output's text, or the error's message
};

// A pool opener over a pool already open. The pool is a parameter of the coroutine (copied into
// its frame), never read from a lambda's captures after the lambda may be gone.
inline asio::awaitable<Result<std::shared_ptr<database::DbPool>>> hand_over_pool(
    std::shared_ptr<database::DbPool> pool) {
    co_return pool;
}

class DomainRouter {
public:
    DomainRouter(std::string domain, std::vector<surfaces::ProcedureSpec> specs) {
        router_.provide(domain, std::move(specs));
    }
    surfaces::ProcedureRouter& router() { return router_; }

    // `input` is JSON text; empty means no input (null).
    template <class Executor>
    RoutedAnswer call(const Executor& executor, std::string_view full_name, std::string_view input = "") {
        const surfaces::ProcedureRouter::Entry* entry = router_.find(full_name);
        if (!entry) return {404, "no such procedure"};
        nlohmann::json value = input.empty() ? nlohmann::json(nullptr) : json::parse_tree(input);
        auto outcome = testing_support::run_awaitable_on(
            executor, surfaces::call_procedure(*entry, surfaces::LocalApiContext{"http://127.0.0.1:1"}, value));
        if (!outcome) return {outcome.error().status, outcome.error().message};
        return {200, *outcome};
    }

private:
    surfaces::ProcedureRouter router_;
};

}  // namespace orvane::surfaces::testing
