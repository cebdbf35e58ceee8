// Fuzz target of the settings text parser. Besides not crashing, a text
// that parses must give the same document back after formatting and
// parsing again, and formatting must be stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "platform/registry/registry_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vemo::platform;
    auto parsed = parseSettingsText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (auto* document = std::get_if<TextDocument>(&parsed)) {
        const std::string text = formatSettingsText(*document);
        auto again = parseSettingsText(text);
        auto* second = std::get_if<TextDocument>(&again);
        if (second == nullptr || !(*second == *document) || formatSettingsText(*second) != text) {
            std::abort();
        }
    }
    return 0;
}
