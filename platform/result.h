// Typed results of the platform layer: a value or an error with the errno
// that caused it and what was being done. errno itself never leaves the
// platform layer. Plain value types.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vemo::platform {

struct SystemError {
    int code = 0; // the errno value, 0 when the failure is not a system call's
    std::string context; // what was being done, with the object's name

    // "context: strerror(code)" or the context alone.
    std::string message() const;
};

SystemError systemError(int code, std::string context);
// A SystemError from the current errno.
SystemError lastSystemError(std::string context);

template <typename T> class [[nodiscard]] Result {
public:
    Result(T value)
        : state_(std::move(value))
    {
    }
    Result(SystemError error)
        : state_(std::move(error))
    {
    }

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const SystemError& error() const { return std::get<1>(state_); }

private:
    std::variant<T, SystemError> state_;
};

// A result without a value.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(SystemError error)
        : error_(std::move(error))
        , failed_(true)
    {
    }
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const SystemError& error() const { return error_; }

private:
    SystemError error_;
    bool failed_ = false;
};

} // namespace vemo::platform
