// The small decisions by which a restore adapts stored data to the phone at
// hand: NV item records taken from a phone with the older or the newer
// variant of three CDMA settings are rewritten for the phone being restored,
// and the "pdp_profiles" EFS folder is restored only when the PDP-profile
// configuration versions agree. The agent's members forward here; they run
// on the restore's operation thread. No state.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "com/storage/structured_storage.h"
#include "platform/win32_types.h"

namespace nvconvert {

inline constexpr WORD NV_CDMA_PREF_SERV_I = 11;
inline constexpr WORD NV_CDMA_SID_LOCK_I = 13;
inline constexpr WORD NV_SID_NID_I = 38;
inline constexpr WORD NV_SID_NID_LOCK_I = 255;
inline constexpr WORD NV_SYSTEM_PREF_I = 258;
inline constexpr WORD NV_HOME_SID_NID_I = 259;

inline constexpr int kNvDataSize = 128;
inline constexpr int kFeatureMaskSize = 54;

using NvData = BYTE[kNvDataSize];
using FeatureMask = BYTE[kFeatureMaskSize];
// Receives one debug-log line (with its line feed).
using LogLine = std::function<void(const std::string&)>;

// Rewrites the record in place when the phone needs the other variant of
// its item and writes one log line then. Byte 0 (the NAM) never changes. A
// preference value outside the conversion map leaves the record as it was.
void ConvertNvItem(WORD& item, NvData& data, const FeatureMask& featureMask, const LogLine& log);

// The PDP-profile configuration version stored in the configuration
// storage's EFS backup ("pdp_profiles/config", first byte); nothing when
// there is no backup or no such file. Never throws.
std::optional<BYTE> ReadZrnPdpVersion(IStorage* configuration, const LogLine& log);

// The phone's PDP-profile configuration version as `read` gets it from the
// phone (nothing when the phone has no EFS or no version in its file; `read`
// writes those lines itself). A failure `read` throws gives nothing and its
// line: "_com_error while reading phone PDP version" for a COM failure,
// "Exception while reading phone PDP version" for any other. Never throws.
std::optional<BYTE> ReadPhonePdpVersion(const std::function<std::optional<BYTE>()>& read, const LogLine& log);

// True when "pdp_profiles" may be restored: the stored version exists and
// the phone's either cannot be read (readPhoneVersion answers nothing) or
// equals it. The phone is asked only when the stored version exists.
// mismatch: both were read and they differ.
bool CheckPdpProfileVersion(std::optional<BYTE> zrnVersion,
    const std::function<std::optional<BYTE>()>& readPhoneVersion, bool& mismatch);

} // namespace nvconvert
