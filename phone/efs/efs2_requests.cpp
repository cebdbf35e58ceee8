/*
 * Carries the EFS2 filesystem-status, device-information and extended-information queries through
 * the class family declared with it. Each Query builds request_, sets capacity_ to the reply size
 * it expects, resolves the port to a connection and calls Run. Run repeats Exchange up to kTries
 * times until a reply echoes the request header and the subclass's IsReplyGood accepts it;
 * otherwise it calls RaiseFailure. The Query then reads fields from reply_, which holds an
 * accepted reply only after Run returns. Every failure leaves as a thrown _com_error.
 */
#include "phone/efs/efs2_requests.h"

#include <algorithm>

#include "com/com_error.h"
#include "phone/efs/efs_errors.h"

namespace vemo::phone::efs {

namespace {

// Offset where the device name begins; every numeric field lies before it, so a shorter reply
// cannot be parsed.
constexpr std::size_t kDevInfoNumbers = efs2::kDeviceName;

// A port without a connection throws E_POINTER before any request is sent.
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
    // Reset so a reused object does not report an earlier query's answer.
    answered_ = false;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        try {
            Exchange(connection, kRequestTimeout);
        } catch (const _com_error&) {
            // Only an absent connection is rethrown at once; a failed send clears the reply and
            // uses up a try.
            if (connection == nullptr) {
                throw;
            }
            reply_.clear();
            continue;
        } catch (...) {
            // Any other exception becomes E_FAIL, so callers only ever see _com_error.
            throw _com_error(E_FAIL);
        }
        if (echoesHeader(request_, reply_)) {
            answered_ = true;
            // An echoed but rejected reply is kept, so after the last try RaiseFailure sees the
            // phone's latest errno.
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
    request_ = efs2Request(efs2::kFileSystemStatus);
    request_.text(path);
    // A path too long for the packet fails before any connection is needed.
    if (FAILED(request_.checkLength())) {
        throw _com_error(ORVEL_E_EFS_PATH_TOO_LONG);
    }
    capacity_ = efs2::kStatFsReply;
    auto connection = requireConnection(port);
    Run(connection.Get());
}

bool CEfs2StatFsRequest::IsReplyGood()
{
    return reply_.size() >= efs2::kStatFsReply && reply().u32(efs2::kStatFsError) == 0;
}

void CEfs2StatFsRequest::RaiseFailure()
{
    const protocol::ByteReader fields = reply();
    // The errno is mapped only when the reply holds that field and it is nonzero; an empty or
    // cleared reply gives ORVEL_E_EFS2_FAILED.
    if (fields.has(efs2::kError, 4) && fields.u32(efs2::kError) != 0) {
        throw _com_error(mapEfs2Errno(fields.u32(efs2::kError)));
    }
    throw _com_error(ORVEL_E_EFS2_FAILED);
}

DevInfo CEfs2DevInfoRequest::Query(IUnknown* port)
{
    request_ = efs2Request(efs2::kDeviceInfo);
    capacity_ = 289;
    auto connection = requireConnection(port);
    Run(connection.Get());
    const protocol::ByteReader fields = reply();
    // IsReplyGood requires only 8 bytes, so the length needed for the numeric fields is checked
    // here.
    if (fields.size() < kDevInfoNumbers) {
        throw _com_error(E_FAIL);
    }
    return parseDevInfo(fields);
}

DevInfo parseDevInfo(const protocol::ByteReader& reply)
{
    DevInfo info;
    // Fixed offsets: six 32-bit numbers from byte 8 to byte 31, then the type byte and the name.
    info.totalBlocks = reply.u32(8);
    info.pagesPerBlock = reply.u32(12);
    info.pageSize = reply.u32(16);
    info.totalPageSize = reply.u32(20);
    info.makerId = reply.u32(24);
    info.deviceId = reply.u32(28);
    info.deviceType = reply.u8(efs2::kDeviceType);
    info.deviceName = devInfoName(reply);
    return info;
}

bool CEfs2DevInfoRequest::IsReplyGood()
{
    return reply_.size() >= 8 && reply().u32(efs2::kError) == 0;
}

void CEfs2DevInfoRequest::RaiseFailure()
{
    const protocol::ByteReader fields = reply();
    if (fields.has(efs2::kError, 4) && fields.u32(efs2::kError) != 0) {
        throw _com_error(mapEfs2Errno(fields.u32(efs2::kError)));
    }
    throw _com_error(E_FAIL);
}

std::string devInfoName(const protocol::ByteReader& reply)
{
    // The final byte is dropped as the terminator. A reply at most one byte longer than
    // kDevInfoNumbers gives an empty name; a reply ten bytes longer gives nine bytes of text.
    if (reply.size() <= kDevInfoNumbers + 1) {
        return {};
    }
    return std::string(reply.text(kDevInfoNumbers, reply.size() - kDevInfoNumbers - 1));
}

void CEfs2ExtInfoRequest::Send(IUnknown* port, const std::string& path, ULONG query, ULONG subIndex)
{
    // Paths of 254 bytes or more are refused before anything is sent.
    if (path.size() >= 254) {
        throw _com_error(E_FAIL);
    }
    request_ = efs2Request(efs2::kExtendedInfo);
    request_.u32(query).u32(subIndex).text(path);
    // IsReplyGood accepts any echoed reply, so the first one ends Run; its shape is then checked
    // by the Query that called Send.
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
    const protocol::ByteReader fields = reply();
    // A text answer needs a type word of 1 at byte 4 and at least one byte past the 8-byte header.
    // The text runs from byte 8 up to, but not including, the final byte.
    if (fields.size() < 9 || fields.u32(4) != 1) {
        throw _com_error(E_FAIL);
    }
    return std::string(fields.text(8, fields.size() - 9));
}

ULONG CEfs2ExtInfoValueRequest::Query(IUnknown* port, const std::string& path, ULONG query, ULONG subIndex)
{
    Send(port, path, query, subIndex);
    const protocol::ByteReader fields = reply();
    // A value answer must be exactly 12 bytes, with a type word of 0 at byte 4; the value is the
    // word at byte 8.
    if (fields.size() != 12 || fields.u32(4) != 0) {
        throw _com_error(E_FAIL);
    }
    return fields.u32(8);
}

} // namespace vemo::phone::efs
