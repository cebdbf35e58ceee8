// The EFS2 requests sent through a small class family: statfs, device
// information and extended information. Each object is used for one query
// on the caller's thread; failures leave as _com_error carrying the HRESULT.
#pragma once

#include <string>
#include <vector>

#include "phone/efs/efs_wire.h"

namespace vemo::phone::efs {

class CEfs2Request {
public:
    virtual ~CEfs2Request() = default;

protected:
    // One SendSync of `request_`; an absent connection raises E_POINTER, a
    // failed SendSync its HRESULT.
    virtual void Exchange(IOrvelConnection* connection, ULONG timeout);

    Packet request_;
    SHORT capacity_ = 0;
    std::vector<BYTE> reply_;
};

class CEfs2RetryRequest : public CEfs2Request {
protected:
    // Up to five tries; a try is good when the reply echoes the request's
    // header and IsReplyGood holds. Then RaiseFailure.
    virtual void Run(IOrvelConnection* connection);
    virtual bool IsReplyGood() = 0;
    [[noreturn]] virtual void RaiseFailure() = 0;

    protocol::ByteReader reply() const { return protocol::ByteReader(reply_); }
    // Whether any reply echoed the header (its errno is then meaningful).
    bool answered_ = false;
};

class CEfs2StatFsRequest : public CEfs2RetryRequest {
public:
    void Query(IUnknown* port, const std::string& path);
    ULONG FsId() const { return reply().u32(8); }
    ULONG BlockSize() const { return reply().u32(20); }
    ULONG AvailBlocks() const { return reply().u32(28); }

protected:
    bool IsReplyGood() override;
    [[noreturn]] void RaiseFailure() override;
};

struct DevInfo {
    ULONG totalBlocks = 0;
    ULONG pagesPerBlock = 0;
    ULONG pageSize = 0;
    ULONG totalPageSize = 0;
    ULONG makerId = 0;
    ULONG deviceId = 0;
    ULONG deviceType = 0;
    std::string deviceName;
};

class CEfs2DevInfoRequest : public CEfs2RetryRequest {
public:
    DevInfo Query(IUnknown* port);

protected:
    bool IsReplyGood() override;
    [[noreturn]] void RaiseFailure() override;
};

class CEfs2ExtInfoRequest : public CEfs2RetryRequest {
protected:
    void Send(IUnknown* port, const std::string& path, ULONG query, ULONG subIndex);
    bool IsReplyGood() override { return true; }
    [[noreturn]] void RaiseFailure() override;
};

class CEfs2ExtInfoTextRequest : public CEfs2ExtInfoRequest {
public:
    std::string Query(IUnknown* port, const std::string& path, ULONG query, ULONG subIndex);
};

class CEfs2ExtInfoValueRequest : public CEfs2ExtInfoRequest {
public:
    ULONG Query(IUnknown* port, const std::string& path, ULONG query, ULONG subIndex);
};

// The numbers and name of a device-info reply (at least 33 bytes).
DevInfo parseDevInfo(const protocol::ByteReader& reply);

// The device name of a device-info reply: the bytes from 33 on without the
// last one (the terminator), up to the first NUL; empty for a reply of 34
// bytes or less.
std::string devInfoName(const protocol::ByteReader& reply);

} // namespace vemo::phone::efs
