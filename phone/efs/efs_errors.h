// The EFS module's result codes and the mapping of the phone's own failure
// numbers into HRESULTs. An older file-system status s and an EFS2 errno n
// become FACILITY_ITF codes; callers decode the low word (0x2064 + s,
// 0x20C8 + n). Constants only; any thread.
#pragma once

#include <cstdint>

#include "com/hresult.h"

namespace vemo::phone::efs {

inline constexpr HRESULT ORVEL_E_EFS_NO_CONNECTION = VEMO_HRESULT(0x800420FAu);
inline constexpr HRESULT ORVEL_E_EFS_BAD_STREAM = VEMO_HRESULT(0x800420FBu);
inline constexpr HRESULT ORVEL_E_EFS_PATH_TOO_LONG = VEMO_HRESULT(0x800420FCu);
inline constexpr HRESULT ORVEL_E_EFS_TRANSFER_FAILED = VEMO_HRESULT(0x800420FDu);
inline constexpr HRESULT ORVEL_E_EFS_STREAM_SIZE = VEMO_HRESULT(0x800420FEu);
inline constexpr HRESULT ORVEL_E_EFS_NO_SPACE = VEMO_HRESULT(0x800420FFu);
inline constexpr HRESULT ORVEL_E_EFS2_OPENDIR = VEMO_HRESULT(0x80042100u);
inline constexpr HRESULT ORVEL_E_EFS2_READDIR = VEMO_HRESULT(0x80042101u);
inline constexpr HRESULT ORVEL_E_EFS2_FAILED = VEMO_HRESULT(0x80042102u);
inline constexpr HRESULT ORVEL_E_EFS2_STAT = VEMO_HRESULT(0x80042103u);
inline constexpr HRESULT ORVEL_E_EFS2_CREATE_LINK = VEMO_HRESULT(0x80042104u);
inline constexpr HRESULT ORVEL_E_EFS2_CLOSEDIR = VEMO_HRESULT(0x80042105u);
inline constexpr HRESULT ORVEL_E_EFS2_UNLINK = VEMO_HRESULT(0x80042106u);
inline constexpr HRESULT ORVEL_E_EFS2_RMDIR = VEMO_HRESULT(0x80042107u);
inline constexpr HRESULT ORVEL_E_EFS2_MKDIR = VEMO_HRESULT(0x80042108u);
inline constexpr HRESULT ORVEL_E_EFS2_CLOSE = VEMO_HRESULT(0x80042109u);
inline constexpr HRESULT ORVEL_E_EFS2_OPEN = VEMO_HRESULT(0x8004210Au);
inline constexpr HRESULT ORVEL_E_EFS2_CHMOD = VEMO_HRESULT(0x8004210Bu);
inline constexpr HRESULT ORVEL_E_IMAGE_BOOT_OPEN = VEMO_HRESULT(0x8004210Cu);
inline constexpr HRESULT ORVEL_E_IMAGE_KELB_OPEN = VEMO_HRESULT(0x8004210Du);
inline constexpr HRESULT ORVEL_E_IMAGE_OUTPUT = VEMO_HRESULT(0x8004210Eu);
inline constexpr HRESULT ORVEL_E_FACTORY_OUTPUT = VEMO_HRESULT(0x8004210Fu);
inline constexpr HRESULT ORVEL_E_IMAGE_BOOT_READ = VEMO_HRESULT(0x80042110u);
inline constexpr HRESULT ORVEL_E_IMAGE_KELB_READ = VEMO_HRESULT(0x80042111u);
inline constexpr HRESULT ORVEL_E_IMAGE_WRITE = VEMO_HRESULT(0x80042112u);
// The factory image read got no reply at all once its failure budget was
// spent (a code of its own, in the gap the table leaves).
inline constexpr HRESULT ORVEL_E_FACTORY_READ = VEMO_HRESULT(0x80042113u);
inline constexpr HRESULT ORVEL_E_EFS2_DEV_INFO = VEMO_HRESULT(0x80042114u);
inline constexpr HRESULT ORVEL_E_FACTORY_START = VEMO_HRESULT(0x80042115u);
inline constexpr HRESULT ORVEL_E_FACTORY_END = VEMO_HRESULT(0x80042116u);
inline constexpr HRESULT ORVEL_E_FACTORY_PREPARE = VEMO_HRESULT(0x80042117u);

// The older file-system request's status s (non-zero).
constexpr HRESULT mapOldStatus(std::uint32_t status)
{
    return VEMO_HRESULT(0x80040000u | (0x2064u + status));
}

// The phone's EFS2 error number n (non-zero).
constexpr HRESULT mapEfs2Errno(std::uint32_t number)
{
    return VEMO_HRESULT(0x80040000u | (0x20C8u + number));
}

// The low word that callers compare.
constexpr std::uint16_t lowWord(HRESULT hr)
{
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(hr) & 0xFFFFu);
}

} // namespace vemo::phone::efs
