// The download agent's requests: the request members of the three request
// interfaces store their values (one RequestParameters value, or a request
// slot) under the parameter lock and start the operation's thread through the
// server's ThreadStart; the thread procedure runs with a copy of the values
// stored last. Called on the callers' threads.
#include <mutex>
#include <utility>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/agent/agent_waits.h"
#include "com/bstr.h"
#include "com/rpc/runtime.h"

namespace vemo::download {

namespace {

// Builds an owned std::string from the BSTR's characters, so the stored value does not depend on
// the caller's BSTR after the call returns.
std::string text(BSTR value)
{
    return std::string(com::bstrView(value));
}

// A request parameter read, replaced or taken (0 left behind) under the
// lock the request members write it under.
template <class T> T copyLocked(std::mutex& lock, const T& field)
{
    std::lock_guard guard(lock);
    // The copy is made while the guard still holds the lock, so a reader never sees a value that a
    // request member is halfway through writing.
    return field;
}
template <class T, class Value> HRESULT storeLocked(std::mutex& lock, T& field, Value value)
{
    std::lock_guard guard(lock);
    // Always returns S_OK, so the put members that use it cannot fail.
    field = std::move(value);
    return S_OK;
}
template <class T> T takeLocked(std::mutex& lock, T& field)
{
    std::lock_guard guard(lock);
    // std::exchange hands back the old value and leaves 0, so a value is used once: a field
    // holding 3 is returned as 3, and a second take returns 0.
    return std::exchange(field, 0);
}

// What the local and the multi-image downloads both store, and whether
// their caller is of the server's own user; the caller holds the
// parameter lock.
void storeDownloadValues(RequestParameters& parameters, BSTR spc, LONG clearErrorLog,
    const com::ComPtr<IStorage>& storage, LONG overrideModelCheck, LONG skipReset, LONG useCustomArmprg,
    LONG dloadArmprg)
{
    // Only the members named here are written; the caller's lambda sets the rest, and anything
    // neither sets keeps what an earlier request stored.
    parameters.spc = text(spc);
    // Only the low byte decides the flag: 1 and -1 (0xFF) give true, while 0x100 gives false.
    parameters.clearErrorLog = static_cast<BYTE>(clearErrorLog) != 0;
    parameters.storage = storage;
    parameters.overrideModelCheck = static_cast<BYTE>(overrideModelCheck) != 0;
    parameters.skipReset = static_cast<BYTE>(skipReset) != 0;
    // The Armprg values are stored as given, not reduced to a flag as the three members above are.
    parameters.useCustomArmprg = useCustomArmprg;
    parameters.dloadArmprg = dloadArmprg;
    // The identity is that of the call being served, so this has to run inside the request member
    // on the caller's thread, not on the operation thread.
    parameters.trustedCaller = com::rpc::callingIdentity().ownUser();
}

} // namespace

std::uint64_t COrvelDownloadAgent::countRequest()
{
    // Before the request's values are stored: a thread of an aborted request
    // that begins meanwhile runs with them rather than dropping them.
    std::lock_guard lock(operationLock_);
    // Pre-increment: the returned value is this request's own number, so a count of 4 becomes 5
    // and 5 is stored with the values.
    return ++requestsMade_;
}

HRESULT COrvelDownloadAgent::startThread(SHORT index)
{
    auto internal = serverInternal();
    // Without the server's internal interface no thread can be started, and the request fails with
    // E_POINTER.
    const HRESULT hr = internal ? internal->ThreadStart(instanceId(), index) : E_POINTER;
    if (FAILED(hr)) {
        // Nobody will run the request: free its slot so a retry is accepted.
        std::lock_guard lock(parameterLock_);
        // Only the boot-loader and CEFS operations have a slot; for the other indexes slotOf gives
        // null, and the stored parameters_ stay as written.
        if (RequestSlot* own = slotOf(index)) {
            own->pending = false;
        }
    }
    return hr;
}

RequestSlot* COrvelDownloadAgent::slotOf(SHORT index)
{
    // Maps the two slot operations to their own slot; every other index gives nullptr. startThread
    // calls it under parameterLock_.
    if (index == opBootLoaderOnly) {
        return &bootLoaderSlot_;
    }
    return index == opCefsImage ? &cefsSlot_ : nullptr;
}

HRESULT COrvelDownloadAgent::queryStorage(IUnknown* pStorage, com::ComPtr<IStorage>& storage)
{
    // Emptied first, so every path that ends with no storage leaves the pointer empty.
    storage.Reset();
    if (pStorage == nullptr) {
        // A null pStorage is not an error: the request runs without storage.
        return S_OK;
    }
    const HRESULT hr = pStorage->QueryInterface(IID_IStorage, storage.ReleaseAndGetVoidAddressOf());
    // An object that lacks IStorage is treated like no object. Any other QueryInterface failure is
    // returned, and the request is neither counted nor stored.
    if (hr == E_NOINTERFACE) {
        storage.Reset();
        return S_OK;
    }
    return hr;
}

// Order: query the storage, count the request, then store the values and the number under one
// lock, then start the thread. Store runs with parameterLock_ held and writes parameters_
// directly. There is one parameters_, so a later request overwrites it, number included.
template <class Store> HRESULT COrvelDownloadAgent::startRequest(SHORT index, IUnknown* pStorage, Store store)
{
    com::ComPtr<IStorage> storage;
    if (const HRESULT hr = queryStorage(pStorage, storage); FAILED(hr)) {
        return hr;
    }
    const std::uint64_t number = countRequest();
    {
        std::lock_guard lock(parameterLock_);
        store(storage);
        // Written in the same lock as the values, so a copy taken by storedParameters always pairs
        // the values with their own request number.
        parameters_.number = number;
    }
    return startThread(index);
}

HRESULT COrvelDownloadAgent::StartLocalDownload(BSTR fileName, BSTR spc, LONG clearErrorLog, IUnknown* pStorage,
    LONG overrideModelCheck, LONG skipReset, LONG useTunnelingDiag, LONG useCustomArmprg, LONG dloadArmprg)
{
    // The lambda captures the BSTRs by reference; that is valid because startRequest calls it
    // before returning.
    return startRequest(opLocalDownload, pStorage, [&](const com::ComPtr<IStorage>& storage) {
        parameters_.fileName = text(fileName);
        storeDownloadValues(parameters_, spc, clearErrorLog, storage, overrideModelCheck, skipReset, useCustomArmprg,
            dloadArmprg);
        parameters_.useTunnelingDiag = useTunnelingDiag;
    });
}

HRESULT COrvelDownloadAgent::StartRestoreToPhone(IUnknown* pStorage, BSTR spc, LONG autoRestore, LONG skipReset,
    LONG allowEsnMismatch)
{
    // autoRestore and allowEsnMismatch are stored as given, and only skipReset is reduced to its
    // low byte.
    return startRequest(opRestoreToPhone, pStorage, [&](const com::ComPtr<IStorage>& storage) {
        parameters_.storage = storage;
        parameters_.spc = text(spc);
        parameters_.autoRestore = autoRestore;
        parameters_.skipReset = static_cast<BYTE>(skipReset) != 0;
        parameters_.allowEsnMismatch = allowEsnMismatch;
    });
}

HRESULT COrvelDownloadAgent::StartBackupFromPhone(IUnknown* pStorage, BSTR spc)
{
    // A backup stores only the storage and the SPC; the other members keep earlier values.
    return startRequest(opBackupFromPhone, pStorage, [&](const com::ComPtr<IStorage>& storage) {
        parameters_.storage = storage;
        parameters_.spc = text(spc);
    });
}

HRESULT COrvelDownloadAgent::offerSlot(RequestSlot& slot, SHORT index, BSTR first, BSTR second, LONG useCustomArmprg,
    LONG dloadArmprg)
{
    // Counted before the pending check, so a refused request also advances the count.
    countRequest();
    {
        std::lock_guard lock(parameterLock_);
        // A slot still pending refuses a second request with E_FAIL and keeps the first request's
        // values. The two CEFS members share cefsSlot_, so each refuses while the other is
        // pending.
        if (slot.pending) {
            return E_FAIL;
        }
        // pending is set under the same lock as the check, so two callers racing for the slot
        // cannot both take it. startThread clears it again if the thread cannot start.
        slot.pending = true;
        slot.first = text(first);
        slot.second = text(second);
        slot.useCustomArmprg = useCustomArmprg;
        slot.dloadArmprg = dloadArmprg;
        slot.trustedCaller = com::rpc::callingIdentity().ownUser();
    }
    return startThread(index);
}

HRESULT COrvelDownloadAgent::DownloadBootLoaderOnly(BSTR fileName, BSTR spc, LONG useCustomArmprg, LONG dloadArmprg)
{
    // Any nonzero useCustomArmprg is stored as 1: 5 becomes 1, and 0 stays 0.
    return offerSlot(bootLoaderSlot_, opBootLoaderOnly, fileName, spc, useCustomArmprg != 0 ? 1 : 0, dloadArmprg);
}

HRESULT COrvelDownloadAgent::DownloadBootLoaderBeforeImage(BSTR fileName)
{
    std::lock_guard lock(parameterLock_);
    // Starts no thread: the name waits for a later operation to read it through
    // bootLoaderBeforeImage. A second call replaces both the name and its trust flag.
    bootLoaderBeforeImage_ = text(fileName);
    bootLoaderBeforeImageTrusted_ = com::rpc::callingIdentity().ownUser();
    return S_OK;
}

HRESULT COrvelDownloadAgent::SetOfflineReadESN()
{
    {
        // An operation's NV reply must not go to this read.
        std::lock_guard lock(operationLock_);
        // The lock is held only for the check; the read below runs on the caller's thread without
        // it.
        if (running_) {
            return E_FAIL;
        }
    }
    const com::ComPtr<IOrvelPhone> phone = operationPhone();
    if (!phone) {
        return E_FAIL;
    }
    // The wait runs first, so the mode read below comes from the phone once it is detected.
    WaitForPhoneDetection(phone, false);
    enPhoneMode mode = modeNone;
    // Only a phone already in a diagnostic mode is switched; otherwise E_FAIL is returned and the
    // mode is left unchanged.
    if (FAILED(phone->get_PhoneMode(&mode)) || !isDiagnosticMode(mode)) {
        return E_FAIL;
    }
    // From here on, a failure returns E_FAIL with the phone left in offline diagnostic mode.
    if (FAILED(phone->SetPhoneMode(modeDiagnosticOffline, kModeTimeout, 0))) {
        return E_FAIL;
    }
    const auto programming = PhoneModule<IOrvelModServiceProgramming>(phone.Get(), pmServiceProgramming);
    if (!programming) {
        return E_FAIL;
    }
    // A read of NV item 0: its reply comes back tagged with this agent's
    // instance id, as an operation's NV replies do. Its data are not kept.
    ClearReplyEvents();
    if (FAILED(programming->RequestNVItem(nullptr, 0, 0, instanceId(), 0))) {
        return E_FAIL;
    }
    WORD status = 0;
    // The status is not reported to the caller; only whether WaitNvReadReply accepted it is.
    return WaitNvReadReply(nullptr, status) ? S_OK : E_FAIL;
}

HRESULT COrvelDownloadAgent::startMultiImage(const std::array<BSTR, kMultiImageNames>& names, LONG overridePrtnTable,
    LONG useTrustedMode, BSTR spc, LONG clearErrorLog, IUnknown* pStorage, LONG overrideModelCheck, LONG skipReset,
    LONG useCustomArmprg, LONG dloadArmprg, LONG downloadBitmask)
{
    return startRequest(opMultiImage, pStorage, [&](const com::ComPtr<IStorage>& storage) {
        // All 13 positions are written on every request, so a name a member has no parameter for
        // is replaced by the text of its nullptr rather than kept from before.
        for (std::size_t i = 0; i < kMultiImageNames; ++i) {
            parameters_.multiImage[i] = text(names[i]);
        }
        parameters_.overridePrtnTable = overridePrtnTable;
        parameters_.useTrustedMode = useTrustedMode;
        storeDownloadValues(parameters_, spc, clearErrorLog, storage, overrideModelCheck, skipReset, useCustomArmprg,
            dloadArmprg);
        parameters_.downloadBitmask = downloadBitmask;
    });
}

HRESULT COrvelDownloadAgent::MIStartDownload(BSTR partitionFileName, BSTR pblFileName, BSTR zrsblFileName,
    BSTR zrsblHeaderName, BSTR oemsblFileName, BSTR oemsblHeaderName, BSTR modemFileName, BSTR modemHeaderName,
    BSTR appsFileName, BSTR appsHeaderName, LONG overridePrtnTable, LONG useTrustedMode, BSTR spc, LONG clearErrorLog,
    IUnknown* pStorage, LONG overrideModelCheck, LONG skipReset, LONG useCustomArmprg, LONG dloadArmprg,
    LONG downloadBitmask)
{
    // Position 0 (the OTP boot loader) and the two apps boot-loader positions get nullptr. The &
    // ~mask turns off exactly the mask's bits in the caller's bitmask and keeps the rest.
    return startMultiImage({nullptr, partitionFileName, pblFileName, zrsblFileName, zrsblHeaderName, oemsblFileName,
                               oemsblHeaderName, modemFileName, modemHeaderName, appsFileName, appsHeaderName, nullptr,
                               nullptr},
        overridePrtnTable, useTrustedMode, spc, clearErrorLog, pStorage, overrideModelCheck, skipReset, useCustomArmprg,
        dloadArmprg, downloadBitmask & ~mibit::kClearedByMIStartDownload);
}

HRESULT COrvelDownloadAgent::OTPStartDownload(BSTR otpblFileName, BSTR partitionFileName, BSTR pblFileName,
    BSTR zrsblFileName, BSTR zrsblHeaderName, BSTR oemsblFileName, BSTR oemsblHeaderName, BSTR modemFileName,
    BSTR modemHeaderName, BSTR appsFileName, BSTR appsHeaderName, LONG overridePrtnTable, LONG useTrustedMode, BSTR spc,
    LONG clearErrorLog, IUnknown* pStorage, LONG overrideModelCheck, LONG skipReset, LONG useCustomArmprg,
    LONG dloadArmprg, LONG downloadBitmask)
{
    // Fills every position but the two apps boot-loader names, and clears its own mask of bits.
    return startMultiImage({otpblFileName, partitionFileName, pblFileName, zrsblFileName, zrsblHeaderName,
                               oemsblFileName, oemsblHeaderName, modemFileName, modemHeaderName, appsFileName,
                               appsHeaderName, nullptr, nullptr},
        overridePrtnTable, useTrustedMode, spc, clearErrorLog, pStorage, overrideModelCheck, skipReset, useCustomArmprg,
        dloadArmprg, downloadBitmask & ~mibit::kClearedByOTPStartDownload);
}

HRESULT COrvelDownloadAgent::MIStartDownload2(BSTR partitionFileName, BSTR pblFileName, BSTR zrsblFileName,
    BSTR zrsblHeaderName, BSTR oemsblFileName, BSTR oemsblHeaderName, BSTR modemFileName, BSTR modemHeaderName,
    BSTR appsFileName, BSTR appsHeaderName, BSTR appsBlFileName, BSTR appsBlHeaderFileName, LONG overridePrtnTable,
    LONG useTrustedMode, BSTR spc, LONG clearErrorLog, IUnknown* pStorage, LONG overrideModelCheck, LONG skipReset,
    LONG useCustomArmprg, LONG dloadArmprg, LONG downloadBitmask)
{
    // Fills every position but the OTP boot loader.
    return startMultiImage({nullptr, partitionFileName, pblFileName, zrsblFileName, zrsblHeaderName, oemsblFileName,
                               oemsblHeaderName, modemFileName, modemHeaderName, appsFileName, appsHeaderName,
                               appsBlFileName, appsBlHeaderFileName},
        overridePrtnTable, useTrustedMode, spc, clearErrorLog, pStorage, overrideModelCheck, skipReset, useCustomArmprg,
        dloadArmprg, downloadBitmask & ~mibit::kClearedByMIStartDownload2);
}

HRESULT COrvelDownloadAgent::DownloadCEFS_Image(BSTR cefsFileName, BSTR cpartitionFileName)
{
    // useCustomArmprg is always 0 for CEFS, and this member also passes 0 for dloadArmprg.
    return offerSlot(cefsSlot_, opCefsImage, cefsFileName, cpartitionFileName, 0, 0);
}

HRESULT COrvelDownloadAgent::DownloadCEFS_Image2(BSTR cefsFileName, BSTR cpartitionFileName, LONG dloadArmprg)
{
    return offerSlot(cefsSlot_, opCefsImage, cefsFileName, cpartitionFileName, 0, dloadArmprg);
}

HRESULT COrvelDownloadAgent::EraseFlashBeforeDownload(LONG bErase)
{
    // Stored as given; the operation reads it once through TakeEraseFlashBeforeDownload, which
    // leaves 0 behind.
    return storeLocked(parameterLock_, eraseFlash_, bErase);
}

HRESULT COrvelDownloadAgent::put_ChangeBootModeType(ULONG newVal)
{
    return storeLocked(parameterLock_, bootModeType_, newVal);
}

RequestParameters COrvelDownloadAgent::storedParameters() const
{
    // The operation thread takes this copy once and works on it, so later requests do not change a
    // running operation's values.
    return copyLocked(parameterLock_, parameters_);
}

RequestSlot COrvelDownloadAgent::bootLoaderSlot() const
{
    return copyLocked(parameterLock_, bootLoaderSlot_);
}

RequestSlot COrvelDownloadAgent::cefsSlot() const
{
    return copyLocked(parameterLock_, cefsSlot_);
}

std::string COrvelDownloadAgent::bootLoaderBeforeImage(bool* trusted) const
{
    // The name and its trust flag are read under one lock, so they always belong to the same call.
    // The flag is written only when the caller passes somewhere to put it.
    std::lock_guard lock(parameterLock_);
    if (trusted != nullptr) {
        *trusted = bootLoaderBeforeImageTrusted_;
    }
    return bootLoaderBeforeImage_;
}

LONG COrvelDownloadAgent::eraseFlashBeforeDownload() const
{
    // Reads without clearing, unlike TakeEraseFlashBeforeDownload.
    return copyLocked(parameterLock_, eraseFlash_);
}

ULONG COrvelDownloadAgent::bootModeType() const
{
    return copyLocked(parameterLock_, bootModeType_);
}

ULONG COrvelDownloadAgent::TakeBootModeType()
{
    // One-shot: a second take without a new put_ChangeBootModeType returns 0.
    return takeLocked(parameterLock_, bootModeType_);
}

LONG COrvelDownloadAgent::TakeEraseFlashBeforeDownload()
{
    return takeLocked(parameterLock_, eraseFlash_);
}

void COrvelDownloadAgent::ClearBootLoaderBeforeImage()
{
    std::lock_guard lock(parameterLock_);
    // Only the name is cleared; the trust flag stays until the next DownloadBootLoaderBeforeImage
    // sets both.
    bootLoaderBeforeImage_.clear();
}

} // namespace vemo::download
