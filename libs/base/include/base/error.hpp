#pragma once

// One error convention for the whole program: an operation returns `Result<T>`, which holds a
// value or an `Error`. Most errors are plain text; each layer that passes one on puts its own
// context in front ("open selected keyboard microphone: " + cause). Subsystems that need typed
// errors define their own error type and use `std::expected` with it directly.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace orvane {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    const std::string& message() const noexcept { return message_; }

    // "context: message", the way every layer adds what it was doing.
    Error with_context(std::string_view context) const& { return Error(std::string(context) + ": " + message_); }
    Error with_context(std::string_view context) && {
        message_.insert(0, std::string(context) + ": ");
        return std::move(*this);
    }

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::string message_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

// Stops the program for a broken invariant: writes the message to standard error and aborts.
[[noreturn]] void fatal(std::string_view message) noexcept;

namespace detail {
template <class R>
decltype(auto) take_value(R&& r) {
    if constexpr (std::is_void_v<typename std::remove_cvref_t<R>::value_type>) {
        return;
    } else {
        return std::move(r).value();
    }
}
}  // namespace detail

}  // namespace orvane

// ORVANE_TRY(expr): evaluates a Result; on error returns it from the enclosing function, otherwise
// yields the value.
#define ORVANE_TRY(expr)                                                                        \
    __extension__({                                                                             \
        auto&& orvane_try_result_ = (expr);                                                     \
        if (!orvane_try_result_) return std::unexpected(std::move(orvane_try_result_).error()); \
        ::orvane::detail::take_value(std::move(orvane_try_result_));                            \
    })

// The coroutine forms are statements, not expressions: g++ 12 stops with an internal compiler
// error on a `co_return` inside a statement expression, so the result lands in a named local.
//
//   ORVANE_CO_TRY(auto reply, co_await client.call(request));   // declares `reply` with the value
//   ORVANE_CO_TRY_VOID(co_await channel.send(std::move(event)));  // only passes an error on
//
// In place of a declaration, a variable already declared is assigned the value. On an error either
// form `co_return`s it unchanged (the coroutine's result must accept `std::unexpected` of that
// error type). The expression may hold commas; the declaration may not.
#define ORVANE_CO_TRY(declaration, ...) \
    ORVANE_CO_TRY_IMPL_(ORVANE_CO_TRY_CONCAT_(orvane_co_try_result_, __COUNTER__), declaration, __VA_ARGS__)
#define ORVANE_CO_TRY_VOID(...) \
    ORVANE_CO_TRY_VOID_IMPL_(ORVANE_CO_TRY_CONCAT_(orvane_co_try_result_, __COUNTER__), __VA_ARGS__)

#define ORVANE_CO_TRY_CONCAT_INNER_(a, b) a##b
#define ORVANE_CO_TRY_CONCAT_(a, b) ORVANE_CO_TRY_CONCAT_INNER_(a, b)
#define ORVANE_CO_TRY_IMPL_(result, declaration, ...)                  \
    auto result = (__VA_ARGS__);                                       \
    if (!result) co_return std::unexpected(std::move(result).error()); \
    declaration = ::orvane::detail::take_value(std::move(result))
#define ORVANE_CO_TRY_VOID_IMPL_(result, ...) \
    auto result = (__VA_ARGS__);              \
    if (!result) co_return std::unexpected(std::move(result).error())
