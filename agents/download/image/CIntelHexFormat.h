// Reads Intel HEX text into a phone image and writes an image back as Intel
// HEX. The three option bytes record what the last file used (start record,
// its kind, linear or segment addresses) and steer the writer; all start at
// 1. Owned by its image; used by the image's operation thread.
#pragma once

#include <cstdio>

#include "platform/win32_types.h"

class CPhoneImage;

class CIntelHexFormat {
public:
    // The longest line the reader accepts: a record of 255 data bytes with
    // room for a CR and trailing blanks.
    static constexpr size_t kMaxLine = 1024;

    CIntelHexFormat() = default;
    virtual ~CIntelHexFormat() = default;

    // Rewinds `file` and fills `image` from it. True when every record was
    // well formed and the last one was the end-of-file record. Data before
    // the first extended address record (02 or 04) is dropped. Image write
    // failures pass on as PhoneImageException.
    virtual bool Read(CPhoneImage& image, std::FILE* file);
    // Writes the image's regions as Intel HEX; false when the file cannot be
    // written.
    virtual bool Write(CPhoneImage& image, std::FILE* file);

    BYTE startRecordPresent = 1; // the file had (or the writer emits) a start address record
    BYTE startRecordLinear = 1; // that record is type 05 rather than 03
    BYTE linearAddressing = 1; // extended addresses are type 04 rather than 02
};
