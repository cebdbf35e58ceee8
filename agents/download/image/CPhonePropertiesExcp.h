// The failure of a model or programmer-table lookup, with its code.
// Plain value.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "platform/win32_types.h"

class CPhonePropertiesExcp : public std::exception {
public:
    static constexpr DWORD kNoName = 2; // the table cell holds no name
    static constexpr DWORD kBadFlashType = 3; // the flash type is neither NOR nor NAND
    static constexpr DWORD kBadVariant = 4; // the boot mode type is not 1 to 4
    static constexpr DWORD kUnknownModel = 5; // the model is not in the model-properties table
    static constexpr DWORD kNoFamilyRow = 6; // the chip family has no programmer row
    static constexpr DWORD kNoProgrammerFile = 7; // the programmer named is no file there

    explicit CPhonePropertiesExcp(DWORD code, std::string detail = {})
        : code_(code)
        , detail_(std::move(detail))
    {
    }
    DWORD GetCode() const { return code_; }
    const char* what() const noexcept override
    {
        return detail_.empty() ? "phone properties lookup failed" : detail_.c_str();
    }

private:
    DWORD code_;
    std::string detail_;
};
