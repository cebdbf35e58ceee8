#include "phone/efs/efs2_requests.h"

#include <algorithm>

#include "com/com_error.h"
#include "phone/efs/efs_errors.h"

namespace vemo::phone::efs {

namespace {

constexpr std::size_t kStatFsReply = 48;
constexpr std::size_t kDevInfoNumbers = 33;

com::ComPtr<IOrvelConnection> requireConnection(IUnknown* port)
{
    auto connection = connectionOf(port);
    if (!connection) {
        throw _com_error(E_POINTER);
    }
    return connection;
}

} // namespace

void CEfs2Request::Exchange(IOrvelConnection* connection, ULONG timeout)
{
    if (connection == nullptr) {
        throw _com_error(E_POINTER);
    }
    const HRESULT hr = sendSync(connection, request_, capacity_, timeout, reply_);
    if (FAILED(hr)) {
        throw _com_error(hr);
    }
}

void CEfs2RetryRequest::Run(IOrvelConnection* connection)
{
    answered_ = false;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        try {
            Exchange(connection, kRequestTimeout);
        } catch (const _com_error&) {
            if (connection == nullptr) {
                throw;
            }
            reply_.clear();
            continue;
        } catch (...) {
            throw _com_error(E_FAIL);
        }
        if (echoesHeader(request_, reply_)) {
            answered_ = true;
            if (IsReplyGood()) {
                return;
            }
        } else {
            // A foreign reply must not leave its bytes to RaiseFailure.
            reply_.clear();
        }
    }
    RaiseFailure();
}

void CEfs2StatFsRequest::Query(IUnknown* port, const std::string& path)
{
    request_ = efs2Request(Efs2Cmd::StatFs);
    request_.text(path);
    if (FAILED(request_.checkLength())) {
        throw _com_error(ORVEL_E_EFS_PATH_TOO_LONG);
    }
    capacity_ = kStatFsReply;
    auto connection = requireConnection(port);
    Run(connection.Get());
}

bool CEfs2StatFsRequest::IsReplyGood()
{
    return reply_.size() >= kStatFsReply && reply().u32(4) == 0;
}

void CEfs2StatFsRequest::RaiseFailure()
{
    const Reply fields = reply();
    if (fields.has(4, 4) && fields.u32(4) != 0) {
        throw _com_error(mapEfs2Errno(fields.u32(4)));
    }
    throw _com_error(ORVEL_E_EFS2_FAILED);
}

DevInfo CEfs2DevInfoRequest::Query(IUnknown* port)
{
    request_ = efs2Request(Efs2Cmd::DevInfo);
    capacity_ = 289;
    auto connection = requireConnection(port);
    Run(connection.Get());
    const Reply fields = reply();
    if (fields.size() < kDevInfoNumbers) {
        throw _com_error(E_FAIL);
    }
    return parseDevInfo(fields);
}

DevInfo parseDevInfo(const Reply& reply)
{
    DevInfo info;
    info.totalBlocks = reply.u32(8);
    info.pagesPerBlock = reply.u32(12);
    info.pageSize = reply.u32(16);
    info.totalPageSize = reply.u32(20);
    info.makerId = reply.u32(24);
    info.deviceId = reply.u32(28);
    info.deviceType = reply.u8(32);
    info.deviceName = devInfoName(reply);
    return info;
}

bool CEfs2DevInfoRequest::IsReplyGood()
{
    return reply_.size() >= 8 && reply().u32(4) == 0;
}

void CEfs2DevInfoRequest::RaiseFailure()
{
    const Reply fields = reply();
    if (fields.has(4, 4) && fields.u32(4) != 0) {
        throw _com_error(mapEfs2Errno(fields.u32(4)));
    }
    throw _com_error(E_FAIL);
}

std::string devInfoName(const Reply& reply)
{
    if (reply.size() <= kDevInfoNumbers + 1) {
        return {};
    }
    const auto bytes = reply.from(kDevInfoNumbers, reply.size() - kDevInfoNumbers - 1);
    const auto end = std::find(bytes.begin(), bytes.end(), BYTE{0});
    return std::string(bytes.begin(), end);
}

void CEfs2ExtInfoRequest::Send(IUnknown* port, const std::string& path, ULONG query, ULONG subIndex)
{
    if (path.size() >= 254) {
        throw _com_error(E_FAIL);
    }
    request_ = efs2Request(Efs2Cmd::ExtendedInfo);
    request_.u32(query).u32(subIndex).text(path);
    capacity_ = 267;
    auto connection = requireConnection(port);
    Run(connection.Get());
}

void CEfs2ExtInfoRequest::RaiseFailure()
{
    throw _com_error(E_FAIL);
}

std::string CEfs2ExtInfoTextRequest::Query(IUnknown* port, const std::string& path, ULONG query, ULONG subIndex)
{
    Send(port, path, query, subIndex);
    const Reply fields = reply();
    if (fields.size() < 9 || fields.u32(4) != 1) {
        throw _com_error(E_FAIL);
    }
    const auto bytes = fields.from(8, fields.size() - 9);
    const auto end = std::find(bytes.begin(), bytes.end(), BYTE{0});
    return std::string(bytes.begin(), end);
}

ULONG CEfs2ExtInfoValueRequest::Query(IUnknown* port, const std::string& path, ULONG query, ULONG subIndex)
{
    Send(port, path, query, subIndex);
    const Reply fields = reply();
    if (fields.size() != 12 || fields.u32(4) != 0) {
        throw _com_error(E_FAIL);
    }
    return fields.u32(8);
}

} // namespace vemo::phone::efs
