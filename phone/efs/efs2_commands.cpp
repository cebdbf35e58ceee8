#include "phone/efs/efs2_commands.h"

#include "phone/efs/efs2_requests.h"
#include "phone/efs/efs_errors.h"

namespace vemo::phone::efs {

namespace {

HRESULT pathCommand(IOrvelConnection* connection, Packet request, HRESULT failure)
{
    if (const HRESULT hr = request.checkLength(); FAILED(hr)) {
        return hr;
    }
    std::vector<BYTE> reply;
    return efs2Exchange(connection, request, Efs2Rule{.failure = failure}, reply);
}

} // namespace

HRESULT efs2Hello(IOrvelConnection* connection)
{
    Packet request = efs2Request(Efs2Cmd::Hello);
    request.bytes(std::vector<BYTE>(40, 0));
    std::vector<BYTE> reply;
    const HRESULT hr = sendSync(connection, request, 44, kRequestTimeout, reply);
    if (FAILED(hr)) {
        return hr;
    }
    return reply.size() >= 4 && reply[2] == 0 && reply[3] == 0 ? S_OK : S_FALSE;
}

HRESULT efs2Mkdir(IOrvelConnection* connection, const std::string& path)
{
    Packet request = efs2Request(Efs2Cmd::Mkdir);
    request.u16(0x01FF).text(path);
    return pathCommand(connection, request, ORVEL_E_EFS2_MKDIR);
}

HRESULT efs2Rmdir(IOrvelConnection* connection, const std::string& path)
{
    Packet request = efs2Request(Efs2Cmd::Rmdir);
    request.text(path);
    return pathCommand(connection, request, ORVEL_E_EFS2_RMDIR);
}

HRESULT efs2Unlink(IOrvelConnection* connection, const std::string& path)
{
    Packet request = efs2Request(Efs2Cmd::Unlink);
    request.text(path);
    return pathCommand(connection, request, ORVEL_E_EFS2_UNLINK);
}

HRESULT efs2Chmod(IOrvelConnection* connection, const std::string& path, std::uint16_t mode)
{
    Packet request = efs2Request(Efs2Cmd::Chmod);
    request.u16(mode).text(path);
    return pathCommand(connection, request, ORVEL_E_EFS2_CHMOD);
}

HRESULT efs2CreateLink(IOrvelConnection* connection, const std::string& name, const std::string& target)
{
    Packet request = efs2Request(Efs2Cmd::CreateLink);
    request.text(name).text(target);
    return pathCommand(connection, request, ORVEL_E_EFS2_CREATE_LINK);
}

HRESULT efs2Stat(IOrvelConnection* connection, const std::string& path, Efs2Stat& stat)
{
    Packet request = efs2Request(Efs2Cmd::Stat);
    request.text(path);
    if (const HRESULT hr = request.checkLength(); FAILED(hr)) {
        return hr;
    }
    std::vector<BYTE> reply;
    const HRESULT hr = efs2Exchange(connection, request,
        Efs2Rule{.failure = ORVEL_E_EFS2_STAT, .capacity = 32, .need = 32}, reply);
    if (SUCCEEDED(hr)) {
        const Reply fields(reply);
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
    Packet request = efs2Request(Efs2Cmd::Open);
    request.u32(oflag).u32(mode).text(path);
    if (const HRESULT hr = request.checkLength(); FAILED(hr)) {
        return hr;
    }
    std::vector<BYTE> reply;
    const HRESULT hr = efs2Exchange(connection, request,
        Efs2Rule{.failure = ORVEL_E_EFS2_OPEN, .capacity = 12, .errnoAt = 8, .need = 12}, reply);
    if (SUCCEEDED(hr)) {
        descriptor = Reply(reply).u32(4);
    }
    return hr;
}

HRESULT efs2Close(IOrvelConnection* connection, ULONG descriptor)
{
    Packet request = efs2Request(Efs2Cmd::Close);
    request.u32(descriptor);
    std::vector<BYTE> reply;
    return efs2Exchange(connection, request, Efs2Rule{.failure = ORVEL_E_EFS2_CLOSE}, reply);
}

HRESULT efs2OpenDir(IOrvelConnection* connection, const std::string& path, ULONG& handle)
{
    Packet request = efs2Request(Efs2Cmd::OpenDir);
    request.text(path.empty() ? std::string("/") : path);
    if (const HRESULT hr = request.checkLength(); FAILED(hr)) {
        return hr;
    }
    std::vector<BYTE> reply;
    const HRESULT hr = efs2Exchange(connection, request,
        Efs2Rule{.failure = ORVEL_E_EFS2_OPENDIR, .capacity = 12, .errnoAt = 8, .need = 12}, reply);
    if (SUCCEEDED(hr)) {
        handle = Reply(reply).u32(4);
    }
    return hr;
}

HRESULT efs2ReadDir(IOrvelConnection* connection, ULONG handle, ULONG sequence, Efs2DirEntry& entry)
{
    Packet request = efs2Request(Efs2Cmd::ReadDir);
    request.u32(handle).u32(sequence);
    std::vector<BYTE> reply;
    const HRESULT hr = efs2Exchange(connection, request,
        Efs2Rule{.failure = ORVEL_E_EFS2_READDIR,
            .capacity = 256,
            .errnoAt = 12,
            .need = 20,
            .accept = [](const Reply& r) { return r.u32(4) != 0; }},
        reply);
    if (SUCCEEDED(hr)) {
        const Reply fields(reply);
        entry.type = fields.u32(16);
        entry.name = fields.cString(40);
    }
    return hr;
}

HRESULT efs2CloseDir(IOrvelConnection* connection, ULONG handle)
{
    Packet request = efs2Request(Efs2Cmd::CloseDir);
    request.u32(handle);
    std::vector<BYTE> reply;
    return efs2Exchange(connection, request, Efs2Rule{.failure = ORVEL_E_EFS2_CLOSEDIR}, reply);
}

void efs2CloseDirQuietly(IOrvelConnection* connection, ULONG handle)
{
    Packet request = efs2Request(Efs2Cmd::CloseDir);
    request.u32(handle);
    std::vector<BYTE> reply;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        if (SUCCEEDED(sendSync(connection, request, 8, kRequestTimeout, reply))) {
            return;
        }
    }
}

HRESULT efs2FactoryCommand(IOrvelConnection* connection, Efs2Cmd command)
{
    HRESULT failure = E_FAIL;
    switch (command) {
    case Efs2Cmd::FactoryStart:
        failure = ORVEL_E_FACTORY_START;
        break;
    case Efs2Cmd::FactoryEnd:
        failure = ORVEL_E_FACTORY_END;
        break;
    case Efs2Cmd::FactoryPrepare:
        failure = ORVEL_E_FACTORY_PREPARE;
        break;
    default:
        return E_INVALIDARG;
    }
    std::vector<BYTE> reply;
    return efs2Exchange(connection, efs2Request(command), Efs2Rule{.failure = failure}, reply);
}

HRESULT efs2NandSpecs(IOrvelConnection* connection, DevInfo& specs)
{
    std::vector<BYTE> reply;
    const HRESULT hr = efs2Exchange(connection, efs2Request(Efs2Cmd::DevInfo),
        Efs2Rule{.failure = ORVEL_E_EFS2_DEV_INFO, .capacity = 256, .need = 33}, reply);
    if (SUCCEEDED(hr)) {
        specs = parseDevInfo(Reply(reply));
        // This road reads the name up to its NUL, not to the reply's end.
        specs.deviceName = Reply(reply).cString(33);
    }
    return hr;
}

} // namespace vemo::phone::efs
