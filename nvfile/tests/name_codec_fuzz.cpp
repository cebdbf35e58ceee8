// Fuzz target over the safe-name decoder: any bytes are taken as a safe
// name. The decoded text is never longer than the name, encoding it gives
// a name that decodes to the same text, and the buffer form stays inside
// its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nvfile/NameCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using vemo::pimo::CNameCodec;
    const std::string name(reinterpret_cast<const char*>(data), size);
    std::string flags;
    const std::u16string text = CNameCodec::DecodeWithFlags(name, flags);
    if (text.size() > size || flags.size() > 2) {
        std::abort();
    }
    if (CNameCodec::Decode(CNameCodec::Encode(text)) != text) {
        std::abort();
    }
    char16_t buffer[8];
    buffer[7] = u'#';
    char flagBuffer[3];
    const std::string zeroEnded = name.substr(0, name.find('\0'));
    if (CNameCodec::DecodeWithFlags(zeroEnded.c_str(), buffer, 7, flagBuffer) > 6 || buffer[7] != u'#') {
        std::abort();
    }
    return 0;
}
