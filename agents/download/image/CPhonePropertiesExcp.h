// The failure of a model or programmer-table lookup, with its code.
// Plain value.
#pragma once

#include <exception>

#include "platform/win32_types.h"

class CPhonePropertiesExcp : public std::exception {
public:
    static constexpr DWORD kNoName = 2;          // the table cell holds no name
    static constexpr DWORD kBadFlashType = 3;    // the flash type is neither NOR nor NAND
    static constexpr DWORD kBadVariant = 4;      // the boot mode type is not 1 to 4
    static constexpr DWORD kUnknownModel = 5;    // the model is not in the model-properties table
    static constexpr DWORD kNoFamilyRow = 6;     // the chip family has no programmer row

    explicit CPhonePropertiesExcp(DWORD code)
        : code_(code)
    {
    }
    DWORD GetCode() const { return code_; }
    const char* what() const noexcept override { return "phone properties lookup failed"; }

private:
    DWORD code_;
};
