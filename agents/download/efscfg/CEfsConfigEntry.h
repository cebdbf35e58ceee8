// One folder or file that an efs.cfg names: where it comes from on the PC,
// where it goes in the phone's EFS and with which attributes. Made by the
// parser, owned by the list of CEfsConfigFile it was routed to; used by the
// local download's operation thread.
#pragma once

#include <string>

#include "platform/win32_types.h"

class CEfsConfigEntry {
public:
    CEfsConfigEntry() = default;
    virtual ~CEfsConfigEntry() = default;

    // The EfsFileAttributes of the entry; false (nothing copied) when a
    // pointer is null.
    bool GetAttributes(WORD* mask, BYTE* buffering, BYTE* cleanup) const;

    DWORD max = 0; // the maximum token of a folder line
    DWORD value = 0; // any other numeric token of a folder line
    DWORD isFile = 0; // 1 for a file line, 0 for a folder line
    std::string localName;
    std::string efsPath;
    DWORD length = 0; // set when the file is placed into an image
    DWORD address = 0; // set when the file is placed into an image
    BYTE cleanup_option = 0xFF;
    BYTE buffering_option = 0xFF;
    BYTE writeMode = 0;
    WORD attribute_mask = 0;
};
