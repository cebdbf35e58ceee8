// The phone as the download agent's operations reach it: a module of the
// phone by kind, the DIP-switch guard, the restore's ESN rule, the modes
// that take diagnostic requests and the number of a failed call. Free
// functions, callable from any thread that may call the phone.
#pragma once

#include <optional>

#include "com/com_ptr.h"
#include "component/dip_switch_guard.h"
#include "interfaces/orvel_modules.h"
#include "interfaces/orvel_phone.h"

namespace vemo::download {

// What a restore may do with a backup, by its ESN: 0 the backup holds
// calibration items of another phone, 1 the ESNs agree (or the phone's is
// 0, or the check is overridden), 2 another phone's backup without
// calibration items, 3 the check could not be made. `phoneEsn` is empty
// when the phone's ESN could not be read.
enum BackupEsnResult {
    backupEsnOtherCalibrated = 0,
    backupEsnMatches = 1,
    backupEsnOtherPlain = 2,
    backupEsnUnknown = 3
};
int CheckBackupEsn(std::optional<ULONG> phoneEsn, IStorage* storage, bool override);

// The two modes in which the phone takes diagnostic requests.
constexpr bool isDiagnosticMode(enPhoneMode mode)
{
    return mode == modeDiagnostic || mode == modeDiagnosticOffline;
}

// The phone component's number of a failed call (an EFS, NV or service
// programming error): the HRESULT's low word less 0x2000 when it exceeds
// 0x2000, otherwise 0xFFFF.
inline WORD ComponentErrorNumber(HRESULT result)
{
    const auto low = static_cast<WORD>(static_cast<DWORD>(result) & 0xFFFF);
    return low > 0x2000 ? static_cast<WORD>(low - 0x2000) : WORD{0xFFFF};
}

// The phone's module of `kind` as `Module`, or null when there is no phone,
// no such module or not that interface.
template <class Module> com::ComPtr<Module> PhoneModule(IOrvelPhone* phone, enPhoneModule kind)
{
    com::ComPtr<IOrvelPhoneModule> module;
    com::ComPtr<Module> typed;
    if (phone == nullptr || FAILED(phone->GetPhoneModule(kind, 0, module.GetAddressOf())) || !module
        || FAILED(module.As(&typed))) {
        return nullptr;
    }
    return typed;
}

// The DIP-switch guard of the backup is the agents' shared one.
using component::DipSwitchGuard;

} // namespace vemo::download
