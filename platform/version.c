#include "platform/version.h"

#include <stdint.h>

#define VEMO_TEXT_OF(x) #x
#define VEMO_TEXT(x) VEMO_TEXT_OF(x)

/* The string table: its key, then name and value pairs, each text ended by
 * a zero byte, closed by an empty name. */
#define VEMO_VERSION_STRINGS                                                                                           \
    "040904b0\0"                                                                                                       \
    "FileVersion\0" VEMO_BUILD_VERSION "\0"                                                                            \
    "ProductVersion\0" VEMO_BUILD_VERSION "\0"                                                                         \
    "CompanyName\0Vemo\0"                                                                                              \
    "FileDescription\0Vemo phone-servicing suite\0"                                                                    \
    "InternalName\0vemo\0"                                                                                             \
    "LegalCopyright\0\0"                                                                                               \
    "OriginalFilename\0vemo\0"                                                                                         \
    "ProductName\0Vemo\0"                                                                                              \
    "Comments\0\0"                                                                                                     \
    "LegalTrademarks\0\0"                                                                                              \
    "PrivateBuild\0\0"                                                                                                 \
    "SpecialBuild\0\0"                                                                                                 \
    "\0"

/* The record a binary carries (layout in version.h): kept by the linker
 * although only readers of the file look at most of it. */
struct VemoVersionRecord {
    char magic[8];
    uint32_t size;
    uint32_t fixed[4];
    char text[sizeof VEMO_BUILD_VERSION];
    char strings[sizeof VEMO_VERSION_STRINGS];
};

#define VEMO_WORD(high, low) ((uint32_t)(high) << 16 | (uint32_t)(low))

__attribute__((section(".vemo.version"), used, aligned(4))) static const struct VemoVersionRecord versionRecord = {
    VEMO_VERSION_MAGIC,
    sizeof(struct VemoVersionRecord),
    {
        VEMO_WORD(VEMO_VERSION_MAJOR, VEMO_VERSION_MINOR),
        VEMO_WORD(VEMO_VERSION_PATCH, VEMO_VERSION_TWEAK),
        VEMO_WORD(VEMO_VERSION_MAJOR, VEMO_VERSION_MINOR),
        VEMO_WORD(VEMO_VERSION_PATCH, VEMO_VERSION_TWEAK),
    },
    VEMO_BUILD_VERSION,
    VEMO_VERSION_STRINGS,
};

/* Hidden: each image answers with its own record, so a program that links
 * the library keeps its record however many shared objects carry theirs. */
__attribute__((visibility("hidden"))) const char* vemo_build_version(void)
{
    return versionRecord.text;
}
