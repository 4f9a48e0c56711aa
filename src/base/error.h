#pragma once

// Errors as values: an Error is a code, a lower-case "component: message" text and an
// optional wrapped cause; Result<T> carries either a value or an Error.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace zelko::base {

// What kind of failure an error is; callers branch on this, never on the text.
enum class ErrorCode {
    Unknown,
    InvalidArgument,
    NotFound,
    AlreadyExists,
    PermissionDenied,
    OutOfRange,
    Malformed,
    Io,
    Timeout,
    Canceled,
    Closed,
    Unavailable,
    Unsupported,
    NoMemory,
    Internal,
};

std::string_view ErrorCodeName(ErrorCode code);

class Error {
  public:
    // A new error with its own identity: two calls with the same text are different
    // sentinels, and copies of one error are the same sentinel.
    static Error New(std::string text, ErrorCode code = ErrorCode::Unknown);
    // "context: <cause text>", keeping the cause (and its code) in the chain.
    static Error Wrap(std::string_view context, const Error& cause);
    // An error whose whole text is given, with a cause in its chain (what "%w" makes).
    static Error WithCause(std::string text, const Error& cause);
    // An error from errno: "context: <strerror>", code from the errno class.
    static Error FromErrno(std::string_view context, int err);

    const std::string& Message() const { return rep_->text; }
    ErrorCode Code() const { return rep_->code; }
    int Errno() const { return rep_->err; }
    // The wrapped cause, or nullptr when there is none.
    const Error* Cause() const { return rep_->cause.get(); }
    // True when this error or any error in its chain is `target` (same identity).
    bool Is(const Error& target) const;
    // The same error under another code (a new identity, the chain kept).
    Error WithCode(ErrorCode code) const;

  private:
    struct Rep {
        ErrorCode code;
        std::string text;
        std::shared_ptr<const Error> cause;
        int err = 0;
    };
    explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
    std::shared_ptr<const Rep> rep_;
};

inline bool Is(const Error& err, const Error& target) {
    return err.Is(target);
}
inline bool IsNotFound(const Error& err) {
    return err.Code() == ErrorCode::NotFound;
}
inline bool IsAlreadyExists(const Error& err) {
    return err.Code() == ErrorCode::AlreadyExists;
}
inline bool IsInvalidArgument(const Error& err) {
    return err.Code() == ErrorCode::InvalidArgument;
}
inline bool IsTimeout(const Error& err) {
    return err.Code() == ErrorCode::Timeout;
}
inline bool IsCanceled(const Error& err) {
    return err.Code() == ErrorCode::Canceled;
}
inline bool IsClosed(const Error& err) {
    return err.Code() == ErrorCode::Closed;
}

template <typename T>
class [[nodiscard]] Result {
    static_assert(!std::is_reference_v<T>, "Result of a reference: return a pointer or a value");
    static_assert(!std::is_same_v<std::decay_t<T>, Error>, "Result<Error> makes no sense");

  public:
    Result(const T& value) : v_(std::in_place_index<0>, value) {}
    Result(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <typename U, typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                      !std::is_same_v<std::decay_t<U>, T> &&
                                                      !std::is_same_v<std::decay_t<U>, Error>>>
    Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
    Result(Error err) : v_(std::in_place_index<1>, std::move(err)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T release_value() { return std::get<0>(std::move(v_)); }
    T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

    const Error& error() const& { return std::get<1>(v_); }
    Error error() && { return std::get<1>(std::move(v_)); }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

  private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error err) : err_(std::move(err)) {}

    bool ok() const { return !err_.has_value(); }
    explicit operator bool() const { return ok(); }
    void release_value() {}
    void value() const {}
    const Error& error() const& { return *err_; }
    Error error() && { return std::move(*err_); }

  private:
    std::optional<Error> err_;
};

[[noreturn]] void MustFailed(const char* expr, const Error& err, const char* file, int line);

}  // namespace zelko::base

// Propagates a failed Result to the caller; gives the value otherwise.
#define TRY(expr)                                                   \
    ({                                                              \
        auto _zelko_try = (expr);                                   \
        if (!_zelko_try.ok()) return std::move(_zelko_try).error(); \
        _zelko_try.release_value();                                 \
    })

// For a Result whose failure was ruled out just before.
#define MUST(expr)                                                                     \
    ({                                                                                 \
        auto _zelko_must = (expr);                                                     \
        if (!_zelko_must.ok())                                                         \
            ::zelko::base::MustFailed(#expr, _zelko_must.error(), __FILE__, __LINE__); \
        _zelko_must.release_value();                                                   \
    })
