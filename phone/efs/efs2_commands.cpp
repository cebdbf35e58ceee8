/*
 * Builds single EFS2 requests, sends them and reads their replies. Most requests go through
 * efs2Exchange with an Efs2Rule that names the failure HRESULT and optionally the reply capacity,
 * where an error number sits and the least reply length accepted. Named requests check their
 * length before anything is sent. A descriptor from efs2Open, or a handle from efs2OpenDir, is
 * later passed back to efs2Close or efs2CloseDir.
 */
#include "phone/efs/efs2_commands.h"

#include "phone/efs/efs2_requests.h"
#include "phone/efs/efs_errors.h"

namespace vemo::phone::efs {

namespace {

HRESULT pathCommand(IOrvelConnection* connection, Packet request, HRESULT failure)
{
    // An oversized path is refused here, so nothing reaches the connection.
    if (const HRESULT hr = request.checkLength(); FAILED(hr)) {
        return hr;
    }
    std::vector<BYTE> reply;
    return efs2Exchange(connection, request, Efs2Rule{.failure = failure}, reply);
}

// Closing what an open gave: a file's descriptor or a folder's handle.
HRESULT closeCommand(IOrvelConnection* connection, efs2::Command command, ULONG handle, HRESULT failure)
{
    Packet request = efs2Request(command);
    request.u32(handle);
    std::vector<BYTE> reply;
    return efs2Exchange(connection, request, Efs2Rule{.failure = failure}, reply);
}

} // namespace

HRESULT efs2Hello(IOrvelConnection* connection)
{
    Packet request = efs2Request(efs2::kHello);
    // The probe carries 40 zero bytes and allows a 44-byte reply; it goes through sendSync, not
    // efs2Exchange, so no failure rule applies.
    request.bytes(std::vector<BYTE>(40, 0));
    std::vector<BYTE> reply;
    const HRESULT hr = sendSync(connection, request, 44, kRequestTimeout, reply);
    if (FAILED(hr)) {
        return hr;
    }
    // A transport failure passes through as is; a reply shorter than four bytes, or with nonzero
    // bytes 2 or 3, gives S_FALSE, which the probe treats as no EFS2.
    return reply.size() >= 4 && reply[2] == 0 && reply[3] == 0 ? S_OK : S_FALSE;
}

HRESULT efs2Mkdir(IOrvelConnection* connection, const std::string& path)
{
    Packet request = efs2Request(efs2::kMakeFolder);
    // The mode field precedes the path, as in efs2Chmod.
    request.u16(efs2::kFolderMode).text(path);
    return pathCommand(connection, request, ORVEL_E_EFS2_MKDIR);
}

HRESULT efs2Rmdir(IOrvelConnection* connection, const std::string& path)
{
    Packet request = efs2Request(efs2::kRemoveFolder);
    request.text(path);
    return pathCommand(connection, request, ORVEL_E_EFS2_RMDIR);
}

HRESULT efs2Unlink(IOrvelConnection* connection, const std::string& path)
{
    Packet request = efs2Request(efs2::kUnlink);
    request.text(path);
    return pathCommand(connection, request, ORVEL_E_EFS2_UNLINK);
}

HRESULT efs2Chmod(IOrvelConnection* connection, const std::string& path, std::uint16_t mode)
{
    Packet request = efs2Request(efs2::kChangeMode);
    request.u16(mode).text(path);
    return pathCommand(connection, request, ORVEL_E_EFS2_CHMOD);
}

HRESULT efs2CreateLink(IOrvelConnection* connection, const std::string& name, const std::string& target)
{
    Packet request = efs2Request(efs2::kCreateLink);
    request.text(name).text(target);
    return pathCommand(connection, request, ORVEL_E_EFS2_CREATE_LINK);
}

HRESULT efs2Stat(IOrvelConnection* connection, const std::string& path, Efs2Stat& stat)
{
    Packet request = efs2Request(efs2::kStatus);
    request.text(path);
    if (const HRESULT hr = request.checkLength(); FAILED(hr)) {
        return hr;
    }
    std::vector<BYTE> reply;
    const HRESULT hr = efs2Exchange(connection, request,
        Efs2Rule{.failure = ORVEL_E_EFS2_STAT, .capacity = 32, .need = 32}, reply);
    if (SUCCEEDED(hr)) {
        const protocol::ByteReader fields(reply);
        stat.mode = static_cast<LONG>(fields.u32(8));
        stat.size = static_cast<LONG>(fields.u32(12));
        stat.nlink = static_cast<LONG>(fields.u32(16));
        stat.atime = static_cast<LONG>(fields.u32(20));
        stat.mtime = static_cast<LONG>(fields.u32(24));
        stat.ctime = static_cast<LONG>(fields.u32(28));
    }
    return hr;
}

HRESULT efs2Open(IOrvelConnection* connection, const std::string& path, ULONG oflag, ULONG mode, ULONG& descriptor)
{
    Packet request = efs2Request(efs2::kOpen);
    request.u32(oflag).u32(mode).text(path);
    if (const HRESULT hr = request.checkLength(); FAILED(hr)) {
        return hr;
    }
    std::vector<BYTE> reply;
    const HRESULT hr = efs2Exchange(connection, request,
        Efs2Rule{.failure = ORVEL_E_EFS2_OPEN, .capacity = 12, .errnoAt = efs2::kOpenError, .need = 12}, reply);
    if (SUCCEEDED(hr)) {
        descriptor = protocol::ByteReader(reply).u32(efs2::kOpenHandle);
    }
    return hr;
}

HRESULT efs2Close(IOrvelConnection* connection, ULONG descriptor)
{
    return closeCommand(connection, efs2::kClose, descriptor, ORVEL_E_EFS2_CLOSE);
}

HRESULT efs2OpenDir(IOrvelConnection* connection, const std::string& path, ULONG& handle)
{
    Packet request = efs2Request(efs2::kOpenFolder);
    // An empty path opens the root folder.
    request.text(path.empty() ? std::string("/") : path);
    if (const HRESULT hr = request.checkLength(); FAILED(hr)) {
        return hr;
    }
    std::vector<BYTE> reply;
    const HRESULT hr = efs2Exchange(connection, request,
        Efs2Rule{.failure = ORVEL_E_EFS2_OPENDIR, .capacity = 12, .errnoAt = 8, .need = 12}, reply);
    if (SUCCEEDED(hr)) {
        handle = protocol::ByteReader(reply).u32(4);
    }
    return hr;
}

HRESULT efs2ReadDir(IOrvelConnection* connection, ULONG handle, ULONG sequence, Efs2DirEntry& entry)
{
    Packet request = efs2Request(efs2::kReadFolder);
    request.u32(handle).u32(sequence);
    std::vector<BYTE> reply;
    const HRESULT hr = efs2Exchange(connection, request,
        Efs2Rule{.failure = ORVEL_E_EFS2_READDIR,
            .capacity = 256,
            .errnoAt = 12,
            .need = 20,
            .accept = [](const protocol::ByteReader& r) { return r.u32(4) != 0; }},
        reply);
    if (SUCCEEDED(hr)) {
        const protocol::ByteReader fields(reply);
        entry.type = fields.u32(16);
        entry.name = std::string(fields.text(efs2::kFolderEntryName));
    }
    return hr;
}

HRESULT efs2CloseDir(IOrvelConnection* connection, ULONG handle)
{
    return closeCommand(connection, efs2::kCloseFolder, handle, ORVEL_E_EFS2_CLOSEDIR);
}

// Returns nothing: up to kTries sends are made, each reply's content is ignored, and a final
// failure is simply dropped.
void efs2CloseDirQuietly(IOrvelConnection* connection, ULONG handle)
{
    Packet request = efs2Request(efs2::kCloseFolder);
    request.u32(handle);
    std::vector<BYTE> reply;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        if (SUCCEEDED(sendSync(connection, request, 8, kRequestTimeout, reply))) {
            return;
        }
    }
}

HRESULT efs2FactoryCommand(IOrvelConnection* connection, efs2::Command command)
{
    HRESULT failure = E_FAIL;
    // Only the three factory commands are allowed; any other returns E_INVALIDARG before anything
    // is sent.
    switch (command) {
    case efs2::kFactoryStart: failure = ORVEL_E_FACTORY_START; break;
    case efs2::kFactoryEnd: failure = ORVEL_E_FACTORY_END; break;
    case efs2::kFactoryPrepare: failure = ORVEL_E_FACTORY_PREPARE; break;
    default: return E_INVALIDARG;
    }
    std::vector<BYTE> reply;
    return efs2Exchange(connection, efs2Request(command), Efs2Rule{.failure = failure}, reply);
}

HRESULT efs2NandSpecs(IOrvelConnection* connection, DevInfo& specs)
{
    std::vector<BYTE> reply;
    const HRESULT hr = efs2Exchange(connection, efs2Request(efs2::kDeviceInfo),
        Efs2Rule{.failure = ORVEL_E_EFS2_DEV_INFO, .capacity = 256, .need = 33}, reply);
    if (SUCCEEDED(hr)) {
        specs = parseDevInfo(protocol::ByteReader(reply));
        // This road reads the name up to its NUL, not to the reply's end.
        specs.deviceName = std::string(protocol::ByteReader(reply).text(efs2::kDeviceName));
    }
    return hr;
}

} // namespace vemo::phone::efs
