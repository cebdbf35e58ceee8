// The failure of every phone-image operation: a fixed message ("Read
// Failure", "Write Failure", "Write", "Paged Allocation"), the address and
// length involved, the code of the place that raised it and its kind (0 for
// reads and bounds, 1 for allocation and writes). Plain value; copies own
// their text.
#pragma once

#include <exception>
#include <string>

#include "platform/win32_types.h"

class PhoneImageException : public std::exception {
public:
    // The kinds of failure.
    static constexpr DWORD kRead = 0;
    static constexpr DWORD kWrite = 1;

    PhoneImageException(std::string message, DWORD address, DWORD length, DWORD code, DWORD kind)
        : message_(std::move(message))
        , address_(address)
        , length_(length)
        , code_(code)
        , kind_(kind)
    {
    }

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& GetMessage() const { return message_; }
    DWORD GetAddress() const { return address_; }
    DWORD GetLength() const { return length_; }
    DWORD GetCode() const { return code_; }
    DWORD GetKind() const { return kind_; }

    // The throw sites share these texts.
    static PhoneImageException ReadFailure(DWORD address, DWORD length, DWORD code = 0)
    {
        return PhoneImageException("Read Failure", address, length, code, kRead);
    }
    static PhoneImageException WriteFailure(DWORD address, DWORD length, DWORD code = 0, DWORD kind = kRead)
    {
        return PhoneImageException("Write Failure", address, length, code, kind);
    }

private:
    std::string message_;
    DWORD address_;
    DWORD length_;
    DWORD code_;
    DWORD kind_;
};
