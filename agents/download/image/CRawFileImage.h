// A read-only image over a raw file: one region from address 0 holding the
// whole file. Its digest is the SHA-1 of the file taken in whole blocks.
// Used by one operation thread.
#pragma once

#include <string>

#include "agents/download/image/CMappedFileImage.h"

class CRawFileImage : public CMappedFileImage {
public:
    CRawFileImage()
        : CMappedFileImage(801, 855)
    {
    }

    // Maps the file; region 0's size becomes the file size. Files of 4 GiB
    // or more do not fit the 32-bit address space and fail.
    bool Load(const std::string& path);

    DWORD GetStart(int region) const override;
    DWORD GetSize(int region) const override;
    DWORD GetEnd(int region) const override;
    BYTE* GetPointer(std::uint64_t offset, DWORD length = 1) override;
    void Read(DWORD address, void* buffer, DWORD length, int region) const override;
    void SetStart(DWORD address, int region) override;
    void SetSize(DWORD size, int region) override;
    // SHA-1 over the file, its last partial block padded with 0xFF up to
    // `blockSize` (no padding for 0).
    CImageDigest GetDigest(DWORD blockSize) override;

private:
    const BYTE* data_ = nullptr;
    DWORD size_ = 0;
};
