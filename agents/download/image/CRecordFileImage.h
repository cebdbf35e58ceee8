// A read-only image over a record file ("B000FF\n", two header words, then
// records of address, length, checksum and data up to a record with address
// and checksum 0). Region i is record i; the bytes stay in the mapped file.
// Used by one operation thread.
#pragma once

#include <string>
#include <vector>

#include "agents/download/image/CMappedFileImage.h"

class CRecordFileImage : public CMappedFileImage {
public:
    CRecordFileImage()
        : CMappedFileImage(421, 575)
    {
    }

    // True when the file maps, carries the signature and every record lies
    // within the file with a matching checksum. The regions are rebuilt on
    // every load; after a failure there are none.
    bool Load(const std::string& path);
    size_t GetRegionCount() const { return regions_.size(); }

    DWORD GetStart(int region) const override;
    DWORD GetSize(int region) const override;
    DWORD GetEnd(int region) const override;
    BYTE* GetPointer(std::uint64_t offset, DWORD length = 1) override;
    void Read(DWORD address, void* buffer, DWORD length, int region) const override;
    void SetStart(DWORD address, int region) override;
    void SetSize(DWORD size, int region) override;
    CImageDigest GetDigest(DWORD blockSize) override;

private:
    struct Region {
        const BYTE* data;
        DWORD length; // as the record says, or as set
        DWORD address;
        DWORD stored; // the bytes the file really holds
    };
    const Region* Find(int region) const;

    std::vector<Region> regions_;
};
