// A phone image held in paged memory: region 0's bytes from memory offset 0,
// region 1's directly after region 0's. Unwritten bytes read as 0xFF; a
// write makes its region grow to cover it. Used by one operation thread.
#pragma once

#include "agents/download/image/CPagedImageMemory.h"
#include "agents/download/image/CPhoneImage.h"

class CMemoryPhoneImage : public CPhoneImage {
public:
    // Reserves (sizeKiB & 0xFFFFFF) KiB and clears them; throws "Paged
    // Allocation" when the system refuses.
    CMemoryPhoneImage(DWORD sizeKiB, std::unique_ptr<CIntelHexFormat> format = nullptr);

    void Clear() override;
    DWORD GetStart(int region) const override;
    std::uint64_t GetCapacity() const override { return capacity_; }
    DWORD GetSize(int region) const override;
    DWORD GetEnd(int region) const override;
    BYTE* GetPointer(std::uint64_t offset, DWORD length = 1) override;
    void Read(DWORD address, void* buffer, DWORD length, int region) const override;
    void SetStart(DWORD address, int region) override;
    void SetSize(DWORD size, int region) override;
    void Write(DWORD address, const void* buffer, DWORD length, int region) override;
    CImageDigest GetDigest(DWORD blockSize) override;

    const CPagedImageMemory& GetPagedMemory() const { return memory_; }

private:
    // Where an address of a region lies in memory; throws `failure` when
    // the range does not fit the capacity or the 32-bit address space.
    std::uint64_t MemoryOffset(DWORD address, DWORD length, int region, bool forWrite) const;

    CPagedImageMemory memory_;
    DWORD size_[2] = {0, 0};
    DWORD start_[2] = {0, 0};
    std::uint64_t capacity_;
};
