// Errors as values: an error carries its own message and the error it wraps.
// Shown in full as "outer: inner: cause". Result<T> is a value or an Error;
// VARNOLT_TRY returns early with the error.
#pragma once

#include <cassert>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace varnolt {

class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}

    // A new error with `context` as its own message, wrapping this one.
    Error wrap(std::string context) const&;
    Error wrap(std::string context) &&;

    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }
    // The whole chain, outermost first, joined by ": ".
    std::string chain() const;

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

// The operating system's text for an errno value.
Error os_error(int errnum);
// The operating system's text for an error code of the standard library
// (std::filesystem). On Windows a system error's text is the system's own,
// in the user's language, as UTF-8 (the library's message() is neither).
Error os_error(const std::error_code& ec);

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    const Error& error() const {
        assert(!ok());
        return std::get<1>(v_);
    }
    Error&& take_error() {
        assert(!ok());
        return std::get<1>(std::move(v_));
    }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::make_shared<Error>(std::move(error))) {}
    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const {
        assert(!ok());
        return *error_;
    }
    Error take_error() {
        assert(!ok());
        return *error_;
    }

private:
    std::shared_ptr<Error> error_;
};

using Status = Result<void>;

}  // namespace varnolt

// Evaluates a Result-returning expression; on failure returns its error
// from the enclosing function (which must return a Result).
#define VARNOLT_TRY(expr)                                             \
    do {                                                              \
        auto varnolt_try_r_ = (expr);                                 \
        if (!varnolt_try_r_.ok()) return varnolt_try_r_.take_error(); \
    } while (0)
