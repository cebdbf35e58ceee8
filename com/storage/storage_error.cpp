/*
 * Builds and throws the engine's StorageError exceptions.
 */
#include "com/storage/storage_error.h"

#include <cstdarg>
#include <cstdio>

namespace vemo::storage {

void throwStorageError(StorageErrc code, const std::string& detail)
{
    throw StorageError(code, detail);
}

void throwCorrupt(const char* format, ...)
{
    char detail[256];
    va_list arguments;
    va_start(arguments, format);
    // The text is cut to 255 characters plus the terminator, so a longer detail is truncated
    // rather than overrunning the buffer.
    std::vsnprintf(detail, sizeof detail, format, arguments);
    va_end(arguments);
    throw StorageError(StorageErrc::Corrupt, std::string("compound file damaged: ") + detail);
}

} // namespace vemo::storage
