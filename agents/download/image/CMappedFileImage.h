// A read-only image over a mapped file (the raw and the record file): the
// bytes stay in the mapping, the capacity is the file's size, and clearing
// or writing is refused with the derived image's own failure codes. Used by
// one operation thread.
#pragma once

#include "agents/download/image/CMappedFile.h"
#include "agents/download/image/CPhoneImage.h"

class CMappedFileImage : public CPhoneImage {
public:
    std::uint64_t GetCapacity() const override { return file_.GetSize(); }
    void Clear() override;
    void Write(DWORD address, const void* buffer, DWORD length, int region) override;

protected:
    // The codes a refused Clear and Write report.
    CMappedFileImage(DWORD clearCode, DWORD writeCode)
        : clearCode_(clearCode)
        , writeCode_(writeCode)
    {
    }

    CMappedFile file_;

private:
    DWORD clearCode_;
    DWORD writeCode_;
};
