// The single EFS2 requests of the command object: folders, unlink, rename,
// links, status, permissions, file-system and device information, extended
// information and the abort switch of the transfers. Each is one exchange
// of the packet with time-out id 0.
#include <cstring>
#include <initializer_list>

#include "client/core/Diag_FTM.h"
#include "protocol/efs2.h"
#include "client/core/text_copy.h"
#include "protocol/byte_io.h"

namespace efs2 = vemo::protocol::efs2;
using vemo::client::copyTerminated;
using vemo::client::orEmpty;
using vemo::protocol::ByteReader;

namespace {

// Writes only through a non-null pointer, so callers may pass null for the fields they do not
// want.
template <typename T> void put(T* out, T value)
{
    if (out != nullptr) {
        *out = value;
    }
}

// The front ends' build repeats a folder request this often while refused.
constexpr int kMkdirSends = 5;

} // namespace

// Clears the packet first, so a refused request leaves it empty. The payload must fit in the
// capacity after the header; for example, extended info reserves 9 bytes.
bool Diag_FTM::formatEfs2Request(std::uint16_t iCommand, std::size_t payload)
{
    m_packet.Clear();
    if (payload > CommandPacket::kCapacity - efs2::kHeaderSize) {
        return false;
    }
    FormatSubsystemDiagHeader(efs2::kRequestCode, efs2::kSubsystem, iCommand);
    return true;
}

bool Diag_FTM::appendEfs2Path(const char* sPath)
{
    // A path that does not fit would be dropped from the request and the
    // phone would act on whatever came before it: refuse it instead.
    const std::size_t length = std::strlen(orEmpty(sPath)) + 1;
    // The length counts the terminator, and a null path counts as the empty string, 1 byte. For
    // example, "a/b" needs 4 bytes.
    if (m_packet.RequestLength() + length > CommandPacket::kCapacity) {
        return false;
    }
    m_packet.AppendBytes(orEmpty(sPath), length);
    return true;
}

bool Diag_FTM::sendEfs2()
{
    return sendPacket(efs2::kRequestCode, m_aTimeOuts[0], 0);
}

// The error number is the four bytes right after the header; a shorter reply gives no value rather
// than zero.
std::optional<std::uint32_t> Diag_FTM::efs2ErrorAfterHeader() const
{
    const ByteReader reply(m_packet.Reply(), m_packet.ReplyLength());
    if (!reply.has(efs2::kHeaderSize, 4)) {
        return std::nullopt;
    }
    return reply.u32(efs2::kHeaderSize);
}

bool Diag_FTM::efs2Accepted() const
{
    // The phone's error number decides when the reply holds one (a refused
    // unlink must not read as success); a reply of the header alone counts
    // as the exchange's success.
    return efs2ErrorAfterHeader().value_or(0) == 0;
}

// Needs at least the header plus four bytes and then reads through the packet's Read32, not at a
// fixed offset.
std::optional<std::uint32_t> Diag_FTM::efs2LastError()
{
    std::uint32_t error = 0;
    if (m_packet.ReplyLength() < efs2::kHeaderSize + 4 || !m_packet.Read32(error)) {
        return std::nullopt;
    }
    return error;
}

// Shared by rename, change-mode and access: an optional 32-bit word, then each path in order. A
// null path refuses the whole request. True means an error number came back, not that it is zero,
// so callers must read *piErrorNo.
bool Diag_FTM::sendForLastError(std::uint16_t iCommand, const std::uint32_t* piBits,
    std::initializer_list<const char*> paths, std::uint32_t* piErrorNo)
{
    // Only the 32-bit word is reserved here; each path is checked for room as it is appended.
    if (!formatEfs2Request(iCommand, piBits != nullptr ? 4 : 0)) {
        return false;
    }
    if (piBits != nullptr) {
        m_packet.Append32(*piBits);
    }
    for (const char* path : paths) {
        if (path == nullptr || !appendEfs2Path(path)) {
            return false;
        }
    }
    if (!sendEfs2()) {
        return false;
    }
    const auto error = efs2LastError();
    if (!error) {
        return false;
    }
    put(piErrorNo, *error);
    return true;
}

bool Diag_FTM::EFS2_DIAG_UNLINK(const char* sFilePath)
{
    m_log.LogMessage(LOG_FN, "SARN_EFS2_DIAG_UNLINK( sFilePath = %s )", orEmpty(sFilePath));
    // True only when the reply's error number is zero or the reply holds just the header.
    return sFilePath != nullptr && formatEfs2Request(efs2::kUnlink, 0) && appendEfs2Path(sFilePath) && sendEfs2()
        && efs2Accepted();
}

bool Diag_FTM::EFS2_DIAG_RMDIR(const char* sFolderPath)
{
    m_log.LogMessage(LOG_FN, "SARN_EFS2_DIAG_RMDIR( sFolderPath = %s)", orEmpty(sFolderPath));
    return sFolderPath != nullptr && formatEfs2Request(efs2::kRemoveFolder, 0) && appendEfs2Path(sFolderPath)
        && sendEfs2() && efs2Accepted();
}

bool Diag_FTM::EFS2_DIAG_MKDIR(const char* sFolderPath)
{
    // The front ends' build writes no line here and asks again while the
    // phone answers an error number, five requests at most.
    const bool frontends = m_build == SarnBuild::Frontends;
    if (!frontends) {
        m_log.LogMessage(LOG_FN, "SARN_EFS2_DIAG_MKDIR( strDir = %s )", orEmpty(sFolderPath));
    }
    if (sFolderPath == nullptr) {
        return false;
    }
    // The 7 covers the request's bytes besides the path's characters: header, 2-byte mode and
    // terminator, as written below.
    const std::size_t length = std::strlen(sFolderPath);
    if (length + 7 > efs2::kMaxRequest) {
        return false;
    }
    unsigned char request[efs2::kMaxRequest];
    vemo::protocol::ByteWriter out(request, sizeof request);
    efs2::header(out, efs2::kMakeFolder).u16(efs2::kFolderMode).bytes(sFolderPath, length + 1);
    std::uint32_t error = 0;
    // One send in the main build. The front ends' build stops at the first zero error; for
    // example, errors 17, 17, 0 mean three sends and true. A missing or short reply ends with
    // false at once.
    for (int sends = 0; sends < (frontends ? kMkdirSends : 1); ++sends) {
        unsigned char reply[64];
        // Goes through efs2Exchange with local request and reply buffers, so m_packet is not used
        // for this request.
        const auto replied = efs2Exchange(request, static_cast<unsigned short>(length + 7), reply, sizeof reply);
        if (!replied) {
            return false;
        }
        const ByteReader view(reply, *replied);
        if (!view.has(efs2::kHeaderSize, 4)) {
            return false;
        }
        error = view.u32(efs2::kHeaderSize);
        if (error == 0) {
            break;
        }
    }
    if (!frontends) {
        m_log.LogMessage(LOG_RET, "SARN_EFS2_DIAG_MKDIR() - Results mkdir_rsp.errnum = %d", static_cast<int>(error));
    }
    // error holds the last reply's number, so five refusals return false with the fifth error
    // logged.
    return error == 0;
}

bool Diag_FTM::EFS2_DIAG_RENAME(const char* sOldFilePath, const char* sNewFilePath, std::uint32_t* piErrorNo)
{
    // The log shows the value *piErrorNo held before the call, not the phone's answer.
    m_log.LogMessage(LOG_FN, "SARN_EFS2_DIAG_RENAME( sOldFilePath = %s, sNewFilePath = %s, iErrorNo = %d)",
        orEmpty(sOldFilePath), orEmpty(sNewFilePath), piErrorNo != nullptr ? static_cast<int>(*piErrorNo) : 0);
    return sendForLastError(efs2::kRename, nullptr, {sOldFilePath, sNewFilePath}, piErrorNo);
}

bool Diag_FTM::EFS2_DIAG_CREATE_LINK(const char* sFilePath, const char* sPointedFilePath)
{
    m_log.LogMessage(LOG_FN, "SARN_EFS2_DIAG_CREATE_LINK( sFilePath = %s, sPointedFilePath = %s )", orEmpty(sFilePath),
        orEmpty(sPointedFilePath));
    return sFilePath != nullptr && sPointedFilePath != nullptr && formatEfs2Request(efs2::kCreateLink, 0)
        && appendEfs2Path(sFilePath) && appendEfs2Path(sPointedFilePath) && sendEfs2() && efs2Accepted();
}

bool Diag_FTM::EFS2_DIAG_READ_LINK(const char* sFilePath, char* sPointedFilePath)
{
    if (sFilePath == nullptr || !formatEfs2Request(efs2::kReadLink, 0) || !appendEfs2Path(sFilePath) || !sendEfs2()) {
        m_log.LogMessage(LOG_FN, "SARN_EFS2_DIAG_READ_LINK( sFilePath = %s, sPointedFilePath = %s)", orEmpty(sFilePath),
            "");
        return false;
    }
    // The target follows the error number; a link the phone cannot read has
    // no target, and the caller must not take an empty one for it.
    const ByteReader reply(m_packet.Reply(), m_packet.ReplyLength());
    const auto error = efs2ErrorAfterHeader();
    // The target is bounded to one less than the caller's buffer so copyTerminated can add the
    // terminator.
    const std::string_view target = reply.text(efs2::kLinkTarget, SARN_EFS2_STRING_SIZE - 1);
    // Comparing the optional with 0 is false when no error number came back, so a short reply also
    // yields an empty target and false.
    const std::string kept(error == 0u ? target : std::string_view{});
    copyTerminated(kept, sPointedFilePath, SARN_EFS2_STRING_SIZE);
    m_log.LogMessage(LOG_FN, "SARN_EFS2_DIAG_READ_LINK( sFilePath = %s, sPointedFilePath = %s)", sFilePath,
        kept.c_str());
    return error == 0u;
}

bool Diag_FTM::EFS2_DIAG_STAT(const char* sFilePath, std::uint32_t* piErrorNo, std::uint32_t* piMode,
    std::uint32_t* piSize, std::uint32_t* piNlink, std::uint32_t* piAtime, std::uint32_t* piMtime,
    std::uint32_t* piCtime)
{
    m_log.LogMessage(LOG_FN, "SARN_EFS2_DIAG_STAT( sFilePath = %s", orEmpty(sFilePath));
    if (sFilePath == nullptr || !formatEfs2Request(efs2::kStatus, 0) || !appendEfs2Path(sFilePath) || !sendEfs2()) {
        return false;
    }
    // The last seven fields, read last first.
    std::uint32_t fields[7];
    // fields[6] (ctime) is filled by the first Read32 and fields[0] (error number) by the last; a
    // failed read returns false before any output is written.
    for (int i = 6; i >= 0; --i) {
        if (!m_packet.Read32(fields[i])) {
            return false;
        }
    }
    put(piErrorNo, fields[0]);
    put(piMode, fields[1]);
    put(piSize, fields[2]);
    put(piNlink, fields[3]);
    put(piAtime, fields[4]);
    put(piMtime, fields[5]);
    put(piCtime, fields[6]);
    m_log.LogMessage(LOG_RET,
        "SARN_EFS2_DIAG_STAT( \t\t\tsFilePath = %s, iErrorNo = 0x%X, iMode = 0x%X, iSize = 0x%X, "
        "\t\t\tiNlink = 0x%X, iAtime = 0x%X, iMtime = 0x%X, iCtime  = 0x%X)",
        sFilePath, fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]);
    return true;
}

bool Diag_FTM::EFS2_DIAG_CHMOD(std::uint32_t iMode, const char* sFilePath, std::uint32_t* piErrorNo)
{
    m_log.LogMessage(LOG_FN, "SARN_EFS2_DIAG_CHMOD( iMode = %d, sFilePath = %s )", static_cast<int>(iMode),
        orEmpty(sFilePath));
    return sendForLastError(efs2::kChangeMode, &iMode, {sFilePath}, piErrorNo);
}

bool Diag_FTM::EFS2_DIAG_STATFS(const char* sFilePath, std::uint32_t* piErrorNo, std::uint32_t* piFS_ID,
    std::uint32_t* piFS_Type, std::uint32_t* piBlockSize, std::uint32_t* piTotalBlocks, std::uint32_t* piAvailBlocks,
    std::uint32_t* piFreeBlocks, std::uint32_t* piMaxFileSize, std::uint32_t* piNfiles, std::uint32_t* piMaxNfiles)
{
    m_log.LogMessage(LOG_FN, "SARN_EFS2_DIAG_STATFS( sFilePath = %s)", orEmpty(sFilePath));
    if (sFilePath == nullptr || !formatEfs2Request(efs2::kFileSystemStatus, 0) || !appendEfs2Path(sFilePath)
        || !sendEfs2()) {
        return false;
    }
    // Read by the reply's layout: the type takes 8 bytes, so the error number
    // and the id are not the first of the last ten 32-bit fields.
    const ByteReader reply(m_packet.Reply(), m_packet.ReplyLength());
    // The whole reply up to kStatFsReply must be present before any field is read, so a short
    // reply writes no output.
    if (!reply.has(0, efs2::kStatFsReply)) {
        return false;
    }
    std::uint32_t values[10] = {reply.u32(efs2::kStatFsError), reply.u32(efs2::kStatFsId),
        reply.u32(efs2::kStatFsType)};
    // The seven fields from block size on lie 4 bytes apart: i = 3 reads kStatFsBlockSize, and i =
    // 9 reads kStatFsBlockSize + 24.
    for (int i = 3; i < 10; ++i) {
        values[i] = reply.u32(efs2::kStatFsBlockSize + 4 * static_cast<std::size_t>(i - 3));
    }
    std::uint32_t* const outs[10] = {piErrorNo, piFS_ID, piFS_Type, piBlockSize, piTotalBlocks, piAvailBlocks,
        piFreeBlocks, piMaxFileSize, piNfiles, piMaxNfiles};
    for (int i = 0; i < 10; ++i) {
        put(outs[i], values[i]);
    }
    m_log.LogMessage(LOG_RET,
        "SARN_EFS2_DIAG_STATFS( \t\t\tsFilePath = %s, iErrorNo  = %d, iFS_ID  = %d, iFS_Type  = %d, "
        "iBlockSize  = %d, \t\t\tiTotalBlocks  = %d, iAvailBlocks  = %d, iFreeBlocks  = %d, "
        "iMaxFileSize  = %d,\t\t\tiNfiles  = %d, iMaxNfiles  = %d)",
        sFilePath, static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
        static_cast<int>(values[3]), static_cast<int>(values[4]), static_cast<int>(values[5]),
        static_cast<int>(values[6]), static_cast<int>(values[7]), static_cast<int>(values[8]),
        static_cast<int>(values[9]));
    return true;
}

bool Diag_FTM::EFS2_DIAG_ACCESS(std::uint32_t iPermissionBits, const char* sFilePath, std::uint32_t* piErrorNo)
{
    m_log.LogMessage(LOG_FN, "SARN_EFS2_DIAG_ACCESS( iPermissionBits = 0x%X, sFilePath = %s, iErrorNo = %d)",
        iPermissionBits, orEmpty(sFilePath), piErrorNo != nullptr ? static_cast<int>(*piErrorNo) : 0);
    // The permission bits travel as change-mode's mode does: 32 bits before
    // the path.
    return sendForLastError(efs2::kAccess, &iPermissionBits, {sFilePath}, piErrorNo);
}

bool Diag_FTM::EFS2_DIAG_DEV_INFO(std::uint32_t* piErrorNo, std::uint32_t* piTotalNumOfBlocks,
    std::uint32_t* piNumPagesPerBlock, std::uint32_t* piPageSize, std::uint32_t* piTotalPageSize,
    std::uint32_t* piMakerId, std::uint32_t* piDeviceId, std::uint8_t* piDeviceType, char* psDeviceName)
{
    m_log.LogMessage(LOG_FN, "SARN_EFS2_DIAG_DEV_INFO()");
    if (!formatEfs2Request(efs2::kDeviceInfo, 0) || !sendEfs2()) {
        return false;
    }
    const ByteReader reply(m_packet.Reply(), m_packet.ReplyLength());
    // The reply must reach the name's offset, which covers the seven words and the type byte
    // before it.
    if (!reply.has(0, efs2::kDeviceName)) {
        return false;
    }
    std::uint32_t values[7];
    // Seven 32-bit words directly after the header, from header + 0 to header + 24, in the order
    // of the outputs below.
    for (std::size_t i = 0; i < 7; ++i) {
        values[i] = reply.u32(efs2::kHeaderSize + 4 * i);
    }
    std::uint32_t* const outs[7] = {piErrorNo, piTotalNumOfBlocks, piNumPagesPerBlock, piPageSize, piTotalPageSize,
        piMakerId, piDeviceId};
    for (int i = 0; i < 7; ++i) {
        put(outs[i], values[i]);
    }
    const std::uint8_t type = reply.u8(efs2::kDeviceType);
    put(piDeviceType, type);
    // The name is bounded to one less than SARN_EFS2_STRING_SIZE, leaving room for
    // copyTerminated's terminator.
    const std::string name(reply.text(efs2::kDeviceName, SARN_EFS2_STRING_SIZE - 1));
    copyTerminated(name, psDeviceName, SARN_EFS2_STRING_SIZE);
    m_log.LogMessage(LOG_RET,
        "SARN_EFS2_DIAG_DEV_INFO( \t\t\tiErrorNo = 0x%X, iTotalNumOfBlocks = 0x%X, "
        "iNumPagesPerBlock = 0x%X, \t\t\tiPageSize = 0x%X, iTotalPageSize = 0x%X, iMakerId = 0x%X, "
        "iDeviceId = 0x%X, \t\t\tiDeviceType = 0x%X, psDeviceName  = %s)",
        values[0], values[1], values[2], values[3], values[4], values[5], values[6], static_cast<unsigned>(type),
        name.c_str());
    return true;
}

bool Diag_FTM::EFS2_DIAG_EXTENDED_INFO(EFS2_EXT_QueryType_Enum eQueryType, EFS2_EXT_Kind_Enum* peKind,
    std::uint32_t* piReturnInt, char* sReturnString)
{
    m_log.LogMessage(LOG_FN, "SARN_EFS2_DIAG_EXTENDED_INFO( iQueryType = %d )", static_cast<int>(eQueryType));
    // The 9 bytes are the query type, a zero word and a zero byte appended below.
    if (!formatEfs2Request(efs2::kExtendedInfo, 9)) {
        return false;
    }
    m_packet.Append32(static_cast<std::uint32_t>(eQueryType));
    m_packet.Append32(0);
    m_packet.Append8(0);
    if (!sendEfs2()) {
        return false;
    }
    const ByteReader reply(m_packet.Reply(), m_packet.ReplyLength());
    // A reply too short for the kind gives ~0, which matches neither kind and falls through to the
    // error return.
    const std::uint32_t kind = reply.has(efs2::kHeaderSize, 4) ? reply.u32(efs2::kHeaderSize) : ~0u;
    if (kind == EFS2_EXT_KIND_INTEGER && reply.has(efs2::kExtendedInteger, 4)) {
        const std::uint32_t value = reply.u32(efs2::kExtendedInteger);
        put(peKind, EFS2_EXT_KIND_INTEGER);
        put(piReturnInt, value);
        m_log.LogMessage(LOG_RET, "SARN_EFS2_DIAG_EXTENDED_INFO( iReturnInt = %d )", static_cast<int>(value));
        return true;
    }
    // A string answer needs at least one byte at its offset, and it is copied bounded like the
    // other EFS2 strings.
    if (kind == EFS2_EXT_KIND_STRING && reply.has(efs2::kExtendedString, 1)) {
        const std::string text(reply.text(efs2::kExtendedString, SARN_EFS2_STRING_SIZE - 1));
        put(peKind, EFS2_EXT_KIND_STRING);
        copyTerminated(text, sReturnString, SARN_EFS2_STRING_SIZE);
        m_log.LogMessage(LOG_RET, "SARN_EFS2_DIAG_EXTENDED_INFO( sReturnString = %s )", text.c_str());
        return true;
    }
    m_log.LogMessage(LOG_RET, "SARN_EFS2_DIAG_EXTENDED_INFO( ) -- Error: invalid data return type");
    return false;
}

// Only sets m_iEfsAbort and always returns true; a line is logged only in the main build.
bool Diag_FTM::EFS2_DIAG_ABORT()
{
    m_iEfsAbort = 1;
    if (m_build == SarnBuild::Main) {
        m_log.LogMessage(LOG_FN, "EFS2_DIAG_ABORT( )");
    }
    return true;
}
