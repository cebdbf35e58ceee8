// Feeds arbitrary text to the Intel HEX reader, and what it accepts to the
// writer. Failures must be a false result or a PhoneImageException.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "agents/download/image/CIntelHexFormat.h"
#include "agents/download/image/CMemoryPhoneImage.h"
#include "agents/download/image/PhoneImageException.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (file == nullptr) {
        return 0;
    }
    CMemoryPhoneImage image(256, std::make_unique<CIntelHexFormat>());
    try {
        if (image.GetFormat()->Read(image, file)) {
            char* text = nullptr;
            size_t length = 0;
            std::FILE* out = open_memstream(&text, &length);
            if (out != nullptr) {
                image.GetFormat()->Write(image, out);
                std::fclose(out);
                std::free(text);
            }
        }
    } catch (const PhoneImageException&) {
    }
    std::fclose(file);
    return 0;
}
