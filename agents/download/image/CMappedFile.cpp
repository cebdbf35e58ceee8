/*
 * Maps a file whole through the platform FileMapping and keeps the error code of a failed open; a
 * successful open resets it to 0.
 */
#include "agents/download/image/CMappedFile.h"

BYTE* CMappedFile::Open(const std::string& path, bool writable)
{
    Close();
    auto mapping = vemo::platform::FileMapping::open(path, writable);
    if (!mapping) {
        lastError_ = static_cast<DWORD>(mapping.error().code);
        return nullptr;
    }
    mapping_ = std::move(*mapping);
    lastError_ = 0;
    return mapping_.data();
}
