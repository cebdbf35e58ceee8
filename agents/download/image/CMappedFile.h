// An existing file mapped whole into memory for the file-backed images.
// Remembers the system error of the last failed step. Owned by one image,
// used by its operation thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_mapping.h"
#include "platform/win32_types.h"

class CMappedFile {
public:
    CMappedFile() = default;
    ~CMappedFile() { Close(); }
    CMappedFile(const CMappedFile&) = delete;
    CMappedFile& operator=(const CMappedFile&) = delete;

    // Maps the file read-only, or read/write when asked; returns the view or
    // null (then GetLastError tells why). Whatever was open is closed first.
    BYTE* Open(const std::string& path, bool writable = false);
    // 0 when closed.
    std::uint64_t GetSize() const { return mapping_.size(); }
    BYTE* GetPointer(std::uint64_t offset = 0) const { return mapping_.data() + offset; }
    bool IsOpen() const { return mapping_.isOpen(); }
    // The errno value of the last failure, 0 after a success.
    DWORD GetLastError() const { return lastError_; }
    void Close() { mapping_.close(); }

private:
    vemo::platform::FileMapping mapping_;
    DWORD lastError_ = 0;
};
