// The embedded file system's requests (subsystem 19): 75, 19, command u16,
// then the command's fields; replies start with the same four bytes and
// carry the phone's error number. Reads hand out at most 516 bytes and
// writes store at most 512 per exchange, as the phone's buffers allow.
//
// These numbers are written down here a second time on purpose, apart from
// the protocol library that the client library and the phone component
// share: the simulated phone is the independent peer of their tests, so a
// wrong number in the shared library shows as a failing test instead of
// being agreed on by both ends. The simulator uses only platform/ and its
// own code.
#include <algorithm>
#include <chrono>
#include <string_view>

#include "sim/diagnostic_personality.h"
#include "sim/reply_builder.h"

namespace vemo::sim {

namespace {

constexpr std::uint8_t kEfs2Subsystem = 19;
constexpr std::size_t kHeader = 4;
constexpr std::uint32_t kMaxReadBytes = 516;
constexpr std::uint32_t kMaxWriteBytes = 512;
// The phone's clock: its build date plus the time since it started.
constexpr std::uint32_t kClockBase = 1709547300;

enum Command : std::uint16_t {
    kHello = 0,
    kOpen = 2,
    kClose = 3,
    kRead = 4,
    kWrite = 5,
    kCreateLink = 6,
    kReadLink = 7,
    kUnlink = 8,
    kMakeFolder = 9,
    kRemoveFolder = 10,
    kOpenFolder = 11,
    kReadFolder = 12,
    kCloseFolder = 13,
    kRename = 14,
    kStatus = 15,
    kChangeMode = 18,
    kFileSystemStatus = 19,
    kAccess = 20,
    kDeviceInfo = 21,
    kExtendedInfo = 29,
    kFactoryStart = 22,
    kFactoryRead = 23,
    kFactoryEnd = 24,
    kFactoryPrepare = 25,
};

// The memory card whose file system holds `path`, if any.
const EfsMount* mountOf(const PhoneConfig& config, std::string_view path)
{
    for (const auto& mount : config.efsMounts) {
        if (path == mount.path
            || (path.starts_with(mount.path) && path.size() > mount.path.size() && path[mount.path.size()] == '/')) {
            return &mount;
        }
    }
    return nullptr;
}

// The flash part the phone reports.
constexpr std::uint32_t kTotalBlocks = 1024;
constexpr std::uint32_t kPagesPerBlock = 64;
constexpr std::uint32_t kPageSize = 2048;
constexpr std::uint32_t kTotalPageSize = 2112;
constexpr std::uint32_t kMakerId = 0xEC;
constexpr std::uint32_t kDeviceId = 0xA1;
constexpr std::string_view kDeviceName = "NAND 128MiB 1,8V 8-bit";
constexpr std::uint32_t kFileSystemVersion = 2;
constexpr std::string_view kFileSystemName = "EFS2";

// Reads the request's fields in order; any field past its end makes the
// request too short.
class Fields {
public:
    explicit Fields(ByteView request)
        : request_(request)
    {
    }
    std::uint32_t u16()
    {
        if (!has(2)) {
            return 0;
        }
        at_ += 2;
        return getU16(request_, at_ - 2);
    }
    std::uint32_t u32()
    {
        if (!has(4)) {
            return 0;
        }
        at_ += 4;
        return getU32(request_, at_ - 4);
    }
    // A terminated text.
    std::string_view text()
    {
        if (!ok_ || at_ >= request_.size()) {
            ok_ = false;
            return {};
        }
        const auto* start = reinterpret_cast<const char*>(request_.data() + at_);
        const std::string_view rest(start, request_.size() - at_);
        const std::size_t end = rest.find('\0');
        if (end == std::string_view::npos) {
            ok_ = false;
            return {};
        }
        at_ += end + 1;
        return rest.substr(0, end);
    }
    ByteView rest() const { return ok_ ? request_.subspan(at_) : ByteView{}; }
    bool ok() const { return ok_; }

private:
    bool has(std::size_t width)
    {
        ok_ = ok_ && at_ + width <= request_.size();
        return ok_;
    }

    ByteView request_;
    std::size_t at_ = kHeader;
    bool ok_ = true;
};

void handle(ByteView request, Exchange& exchange)
{
    PhoneState& phone = exchange.phone();
    Efs2FileSystem& efs = phone.efs;
    const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(exchange.now().time_since_epoch());
    efs.setTime(kClockBase + static_cast<std::uint32_t>(uptime.count()));

    if (phone.config.efsProtocol != EfsProtocol::Efs2) {
        exchange.reply(refusal(kBadCommand, request));
        return;
    }
    Fields fields(request);
    auto reply = ReplyBuilder::header(request, kHeader);
    auto errorReply = [&](std::uint32_t error) { reply.u32(kHeader, error); };
    switch (getU16(request, 2)) {
    case kHello: reply.resize(44); break;
    case kFactoryPrepare:
        phone.factoryPage = 0;
        errorReply(kEfsOk);
        break;
    case kFactoryStart:
    case kFactoryEnd: errorReply(kEfsOk); break;
    case kFactoryRead: {
        errorReply(kEfsOk);
        const auto& pages = phone.config.factoryPages;
        if (phone.factoryPage >= pages.size()) {
            reply.u8(8, 0).u8(9, 0).u16(10, 0).u32(12, 0);
            break;
        }
        const auto index = static_cast<std::uint32_t>(++phone.factoryPage);
        reply.u8(8, 1).u8(9, 0).u16(10, static_cast<std::uint16_t>(index)).u32(12, index);
        Bytes page(512, 0xFF);
        const Bytes& data = pages[index - 1];
        std::copy_n(data.begin(), std::min<std::size_t>(data.size(), page.size()), page.begin());
        reply.bytes(16, page);
        break;
    }
    case kOpen: {
        const std::uint32_t flags = fields.u32();
        const std::uint32_t mode = fields.u32();
        const std::string_view path = fields.text();
        if (!fields.ok()) {
            break;
        }
        std::uint32_t handle = 0;
        std::uint32_t error = kEfsOk;
        Efs2Stat existing;
        const bool creates = (flags & kEfsCreate) != 0 && efs.stat(path, existing) == kEfsNoEntry;
        if (creates && phone.config.efsCreateLimit && phone.efsFilesCreated >= *phone.config.efsCreateLimit) {
            error = kEfsNoSpace;
        } else {
            error = efs.open(path, flags, mode, handle);
            if (error == kEfsOk && creates) {
                ++phone.efsFilesCreated;
            }
        }
        reply.u32(4, error == kEfsOk ? handle : 0xFFFFFFFF).u32(8, error);
        break;
    }
    case kClose: {
        const std::uint32_t handle = fields.u32();
        if (fields.ok()) {
            errorReply(efs.close(handle));
        }
        break;
    }
    case kRead: {
        const std::uint32_t handle = fields.u32();
        const std::uint32_t count = fields.u32();
        const std::uint32_t offset = fields.u32();
        if (!fields.ok()) {
            break;
        }
        Bytes data;
        const std::uint32_t error = efs.read(handle, offset, std::min(count, kMaxReadBytes), data);
        reply.u32(4, handle).u32(8, offset).u32(12, static_cast<std::uint32_t>(data.size())).u32(16, error);
        reply.bytes(20, data);
        break;
    }
    case kWrite: {
        const std::uint32_t handle = fields.u32();
        const std::uint32_t offset = fields.u32();
        ByteView data = fields.rest();
        if (!fields.ok()) {
            break;
        }
        if (data.size() > kMaxWriteBytes) {
            data = data.first(kMaxWriteBytes);
        }
        std::uint32_t written = 0;
        const std::uint32_t error = efs.write(handle, offset, data, written);
        reply.u32(4, handle).u32(8, offset).u32(12, error == kEfsOk ? written : 0xFFFFFFFF).u32(16, error);
        break;
    }
    case kCreateLink: {
        const std::string_view path = fields.text();
        const std::string_view target = fields.text();
        if (fields.ok()) {
            errorReply(efs.createLink(path, target));
        }
        break;
    }
    case kReadLink: {
        const std::string_view path = fields.text();
        if (!fields.ok()) {
            break;
        }
        std::string target;
        errorReply(efs.readLink(path, target));
        reply.appendCString(target);
        break;
    }
    case kUnlink:
    case kRemoveFolder: {
        const std::string_view path = fields.text();
        if (fields.ok()) {
            errorReply(getU16(request, 2) == kUnlink ? efs.unlink(path) : efs.removeFolder(path));
        }
        break;
    }
    case kMakeFolder: {
        const std::uint32_t mode = fields.u16();
        const std::string_view path = fields.text();
        if (fields.ok()) {
            errorReply(efs.makeFolder(path, mode));
        }
        break;
    }
    case kOpenFolder: {
        const std::string_view path = fields.text();
        if (!fields.ok()) {
            break;
        }
        std::uint32_t handle = 0;
        const std::uint32_t error = efs.openFolder(path, handle);
        reply.u32(4, error == kEfsOk ? handle : 0).u32(8, error);
        break;
    }
    case kReadFolder: {
        const std::uint32_t handle = fields.u32();
        const std::uint32_t sequence = fields.u32();
        if (!fields.ok()) {
            break;
        }
        Efs2Entry entry;
        const std::uint32_t error = efs.readFolder(handle, sequence, entry);
        reply.u32(4, handle).u32(8, sequence).u32(12, error).u32(16, static_cast<std::uint32_t>(entry.type));
        reply.u32(20, entry.stat.mode).u32(24, entry.stat.size).u32(28, entry.stat.accessed);
        reply.u32(32, entry.stat.modified).u32(36, entry.stat.changed);
        reply.appendCString(entry.name);
        break;
    }
    case kCloseFolder: {
        const std::uint32_t handle = fields.u32();
        if (fields.ok()) {
            errorReply(efs.closeFolder(handle));
        }
        break;
    }
    case kRename: {
        const std::string_view from = fields.text();
        const std::string_view to = fields.text();
        if (fields.ok()) {
            errorReply(efs.rename(from, to));
        }
        break;
    }
    case kStatus: {
        const std::string_view path = fields.text();
        if (!fields.ok()) {
            break;
        }
        Efs2Stat stat;
        errorReply(efs.stat(path, stat));
        reply.u32(8, stat.mode).u32(12, stat.size).u32(16, stat.links).u32(20, stat.accessed);
        reply.u32(24, stat.modified).u32(28, stat.changed);
        break;
    }
    case kChangeMode:
    case kAccess: {
        const std::uint32_t bits = fields.u32();
        const std::string_view path = fields.text();
        if (fields.ok()) {
            errorReply(getU16(request, 2) == kChangeMode ? efs.changeMode(path, bits) : efs.access(path, bits));
        }
        break;
    }
    case kFileSystemStatus: {
        const std::string_view path = fields.text();
        if (!fields.ok()) {
            break;
        }
        if (const EfsMount* mount = mountOf(phone.config, path)) {
            errorReply(kEfsOk);
            reply.u32(8, mount->id).text(12, "fat", 8).u32(20, mount->blockSize).u32(24, mount->totalBlocks);
            reply.u32(28, mount->availableBlocks).u32(32, mount->availableBlocks).u32(36, 0xFFFFFFFF);
            reply.u32(40, 0).u32(44, 0xFFFF);
            break;
        }
        Efs2Stat stat;
        const std::uint32_t error = efs.stat(path.empty() ? "/" : path, stat);
        const Efs2Capacity& capacity = efs.capacity();
        const Efs2Usage usage = efs.usage();
        errorReply(error);
        reply.u32(8, 1).text(12, "efs2", 8).u32(20, capacity.blockSize).u32(24, capacity.totalBlocks);
        reply.u32(28, usage.availableBlocks).u32(32, usage.availableBlocks).u32(36, capacity.maxFileSize);
        reply.u32(40, usage.entries).u32(44, capacity.maxFiles);
        break;
    }
    case kDeviceInfo:
        errorReply(kEfsOk);
        reply.u32(8, kTotalBlocks).u32(12, kPagesPerBlock).u32(16, kPageSize).u32(20, kTotalPageSize);
        reply.u32(24, kMakerId).u32(28, kDeviceId).u8(32, 0).appendCString(kDeviceName);
        break;
    case kExtendedInfo: {
        const std::uint32_t query = fields.u32();
        if (!fields.ok()) {
            break;
        }
        if (query == 0) {
            reply.u32(4, 0).u32(8, kFileSystemVersion);
        } else if (query == 1) {
            reply.u32(4, 1).u32(8, static_cast<std::uint32_t>(kFileSystemName.size()));
            reply.appendCString(kFileSystemName);
        } else {
            reply.u32(4, 0xFF); // nothing to tell
        }
        break;
    }
    default: exchange.reply(refusal(kBadCommand, request)); return;
    }
    if (!fields.ok()) {
        exchange.reply(refusal(kBadLength, request));
        return;
    }
    exchange.reply(reply.take());
}

} // namespace

void installEfs2Commands(DiagnosticPersonality& diagnostic)
{
    diagnostic.setSubsystem(kEfs2Subsystem, handle);
}

} // namespace vemo::sim
