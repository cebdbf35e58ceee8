/*
 * Writes and parses the record an EFS directory stream holds: an 8-byte little-endian header
 * followed by the path. The writer appends at whatever position the caller's stream has. Each
 * reader first seeks to a fixed offset, 0 for the header and 8 for the path, so the two can be
 * called in either order on the same stream.
 */
#include "agents/download/backup/efs_file_record.h"

#include "agents/download/backup/backup_streams.h"
#include "protocol/byte_io.h"

namespace vemo::backup {

HRESULT writeEfsFileRecord(IStream* stream, const EfsFileHeader& header, std::string_view path)
{
    BYTE bytes[kEfsRecordHeader];
    // Byte layout: attribute mask in 0-1, buffering in 2, cleanup in 3, creation date in 4-7.
    protocol::ByteWriter(bytes, kEfsRecordHeader)
        .u16(header.attributeMask)
        .u8(header.bufferingOption)
        .u8(header.cleanupOption)
        .u32(header.creationDate);
    HRESULT hr = writeExactly(stream, bytes, kEfsRecordHeader);
    // An empty path writes only the 8 header bytes, so the record is exactly kEfsRecordHeader
    // long.
    if (SUCCEEDED(hr) && !path.empty()) {
        hr = writeExactly(stream, path.data(), static_cast<ULONG>(path.size()));
    }
    return hr;
}

HRESULT readEfsFileHeader(IStream* stream, EfsFileHeader& header)
{
    BYTE bytes[kEfsRecordHeader];
    HRESULT hr = rewind(stream);
    if (SUCCEEDED(hr)) {
        hr = readExactly(stream, bytes, kEfsRecordHeader);
    }
    if (FAILED(hr)) {
        return hr;
    }
    header.attributeMask = protocol::loadU16(bytes);
    header.bufferingOption = bytes[2];
    header.cleanupOption = bytes[3];
    header.creationDate = protocol::loadU32(bytes + 4);
    return S_OK;
}

HRESULT readEfsFilePath(IStream* stream, std::string& path)
{
    path.clear();
    if (const HRESULT hr = stream->Seek(com::largeInteger(kEfsRecordHeader), STREAM_SEEK_SET, nullptr); FAILED(hr)) {
        return hr;
    }
    // The extra zeroed byte keeps the text terminated even when all 259 bytes are read, and assign
    // stops at the first zero, so a short read gives a shorter path.
    char text[kEfsRecordMaxPath + 1] = {};
    ULONG read = 0;
    if (const HRESULT hr = stream->Read(text, kEfsRecordMaxPath, &read); FAILED(hr)) {
        return hr;
    }
    path.assign(text);
    return S_OK;
}

} // namespace vemo::backup
