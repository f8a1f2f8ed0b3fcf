/*
 * Checks that the TRY macros unwrap a successful result and otherwise return its error from the
 * enclosing function or coroutine. Small helpers fail at chosen points, and the coroutine tests
 * also record the steps completed, which shows that nothing after the failing step ran. Further
 * cases cover context prefixes, error types other than Error, and move-only values.
 */
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>
#include <vector>

#include "base/error.hpp"

namespace {
using orvane::Error;
using orvane::Result;

Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return orvane::fail(std::string("not a digit: ") + c);
    return c - '0';
}

Result<int> sum_two(const char* text) {
    // The second character is read only after the first has parsed. An empty string therefore
    // fails on its terminator and is never read past its end.
    const int a = ORVANE_TRY(parse_digit(text[0]));
    const int b = ORVANE_TRY(parse_digit(text[1]));
    return a + b;
}

Result<void> check(bool ok) {
    if (!ok) return orvane::fail("check failed");
    return {};
}

Result<int> after_check(bool ok) {
    ORVANE_TRY(check(ok));
    return 1;
}

TEST(Try, PropagatesFirstErrorAndYieldsValues) {
    EXPECT_EQ(sum_two("34"), 7);
    // The 3 parses, then x fails, and the error reaches the caller with its message unchanged.
    EXPECT_EQ(sum_two("3x").error().message(), "not a digit: x");
    EXPECT_EQ(after_check(true), 1);
    EXPECT_EQ(after_check(false).error().message(), "check failed");
}

TEST(Error, ContextIsPrefixed) {
    Error e("device busy");
    EXPECT_EQ(e.with_context("open selected keyboard microphone").message(),
              "open selected keyboard microphone: device busy");
}

namespace asio = boost::asio;

// Each call has a context of its own. run() returns once the coroutine is done, so get() does not
// wait.
template <class T>
T run_try_coroutine(asio::awaitable<T> coroutine) {
    asio::io_context io;
    auto future = asio::co_spawn(io, std::move(coroutine), asio::use_future);
    io.run();
    return future.get();
}

asio::awaitable<Result<int>> digit_later(char c) { co_return parse_digit(c); }

asio::awaitable<Result<void>> check_later(bool ok) { co_return check(ok); }

// Each step that ran is written down, so a test sees where an error stopped the coroutine.
asio::awaitable<Result<int>> sum_later(std::string text, bool ok, std::vector<std::string>& steps) {
    // `text` is a copy held in the coroutine frame, while `steps` is a reference that the caller
    // must keep alive until the coroutine ends.
    ORVANE_CO_TRY(const int a, co_await digit_later(text[0]));
    steps.push_back("first");
    ORVANE_CO_TRY_VOID(co_await check_later(ok));
    steps.push_back("checked");
    ORVANE_CO_TRY(const int b, co_await digit_later(text[1]));
    steps.push_back("second");
    co_return a + b;
}

TEST(CoTry, NamesTheValueAndStopsAtTheFirstError) {
    struct Case {
        const char* text;
        bool ok;
        Result<int> expected;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"34", true, 7, {"first", "checked", "second"}},
        {"x4", true, orvane::fail("not a digit: x"), {}},
        {"34", false, orvane::fail("check failed"), {"first"}},
        {"3y", true, orvane::fail("not a digit: y"), {"first", "checked"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> steps;
        EXPECT_EQ(run_try_coroutine(sum_later(c.text, c.ok, steps)), c.expected) << c.text << " " << c.ok;
        EXPECT_EQ(steps, c.steps) << c.text << " " << c.ok;
    }
}

// A subsystem's own error type passes on unchanged, and a value that can only move is moved out.
asio::awaitable<std::expected<std::unique_ptr<int>, int>> boxed_later(int value) {
    // The error is a plain int here: -5 comes back as the error 5.
    if (value < 0) co_return std::unexpected(-value);
    co_return std::make_unique<int>(value);
}

asio::awaitable<std::expected<int, int>> unbox_later(int value) {
    std::unique_ptr<int> box;
    // The macro's first argument can name an existing variable, as here, or declare a new one, as
    // in the next use. For 41, box holds 41, again holds 42, and 42 is returned.
    ORVANE_CO_TRY(box, co_await boxed_later(value));
    ORVANE_CO_TRY(std::unique_ptr<int> again, co_await boxed_later(*box + 1));
    co_return *again;
}

TEST(CoTry, PassesATypedErrorAndMovesTheValueOut) {
    EXPECT_EQ(run_try_coroutine(unbox_later(41)), 42);
    EXPECT_EQ(run_try_coroutine(unbox_later(-5)), std::unexpected(5));
}

}  // namespace
