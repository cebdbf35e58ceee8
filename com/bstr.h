// BSTR: a string the callee allocates and the receiver frees. Here it is
// UTF-8 with a 32-bit byte length stored just before the first character
// and a terminating zero after the last, so it may hold zero bytes and
// still reads as a C string. Every length is in bytes. A null BSTR is the
// empty string. The functions are thread-safe; a BSTR has one owner.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "com/guid.h"

using BSTR = OLECHAR*;
using LPBSTR = BSTR*;
using LPCSTR = const char*;

// A new BSTR holding the C string `text`; nullptr for a null text or when
// memory runs out.
BSTR SysAllocString(LPCOLESTR text);
// A new BSTR of `length` bytes copied from `text`, or zero bytes when
// `text` is null.
BSTR SysAllocStringLen(LPCOLESTR text, UINT length);
BSTR SysAllocStringByteLen(LPCSTR text, UINT length);
// Replaces *bstr with a copy of `text` (which may lie inside *bstr); FALSE
// leaves *bstr as it was.
INT SysReAllocString(BSTR* bstr, LPCOLESTR text);
INT SysReAllocStringLen(BSTR* bstr, LPCOLESTR text, UINT length);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);

namespace vemo::com {

// The text of a BSTR; a null BSTR reads as empty.
inline std::string_view bstrView(BSTR bstr)
{
    return bstr == nullptr ? std::string_view() : std::string_view(bstr, SysStringLen(bstr));
}

// A new BSTR with the bytes of `text` (embedded zeros kept); nullptr when
// memory runs out.
BSTR allocBstr(std::string_view text);

// An owned BSTR that frees itself.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::string_view text)
        : value_(allocBstr(text))
    {
    }
    Bstr(const Bstr& other)
        : value_(other.value_ != nullptr ? allocBstr(other.view()) : nullptr)
    {
    }
    Bstr(Bstr&& other) noexcept
        : value_(std::exchange(other.value_, nullptr))
    {
    }
    Bstr& operator=(Bstr other) noexcept
    {
        std::swap(value_, other.value_);
        return *this;
    }
    ~Bstr() { SysFreeString(value_); }

    // Takes over a BSTR the caller owns.
    static Bstr adopt(BSTR value)
    {
        Bstr result;
        result.value_ = value;
        return result;
    }

    BSTR get() const { return value_; }
    // Frees the held string and gives its slot to an out-parameter.
    BSTR* put()
    {
        reset();
        return &value_;
    }
    BSTR detach() { return std::exchange(value_, nullptr); }
    void reset() { SysFreeString(std::exchange(value_, nullptr)); }

    std::string_view view() const { return bstrView(value_); }
    std::string str() const { return std::string(view()); }
    UINT length() const { return SysStringLen(value_); }
    bool empty() const { return length() == 0; }

    // Hands the caller a copy of its own (null stays null).
    HRESULT CopyTo(BSTR* out) const;

    friend bool operator==(const Bstr& a, const Bstr& b) { return a.view() == b.view(); }
    friend bool operator==(const Bstr& a, std::string_view b) { return a.view() == b; }

private:
    BSTR value_ = nullptr;
};

} // namespace vemo::com
