// The record an "EFS_Dir" stream holds for one EFS file, in both storages
// that keep EFS files (the EFS backup storage of a ZRN configuration and the
// newer models' EFS transfer storage): attribute_mask (16 bits),
// buffering_option, cleanup_option, the creation date (32 bits), all
// little-endian, then the path without terminator. Plain functions on the
// caller's stream; no lock, no exception for a stream failure.
#pragma once

#include <cstdint>
#include <string>

#include "com/storage/structured_storage.h"

namespace vemo::backup {

inline constexpr ULONG kEfsRecordHeader = 8;
// A stored path is read back up to this many bytes (and up to a zero).
inline constexpr std::size_t kEfsRecordMaxPath = 259;

struct EfsFileHeader {
    WORD attributeMask = 0;
    BYTE bufferingOption = 0;
    BYTE cleanupOption = 0;
    DWORD creationDate = 0;
};

// Writes the header and the path at the stream's position.
HRESULT writeEfsFileRecord(IStream* stream, const EfsFileHeader& header, std::string_view path);
// Reads the header from the stream's start; a stream shorter than the
// header is STG_E_READFAULT.
HRESULT readEfsFileHeader(IStream* stream, EfsFileHeader& header);
// Reads the path after the header: at most kEfsRecordMaxPath bytes, up to a
// zero; a stream no longer than the header gives an empty path.
HRESULT readEfsFilePath(IStream* stream, std::string& path);

} // namespace vemo::backup
