// The advisory lock with its keys, and the direct requests: feature mask,
// dynamic features and DIP switches. The lock blocks nothing; it records
// the holder and tells the server. Keys never reach the trace.
#include <algorithm>
#include <cstring>

#include "com/out_value.h"
#include "phone/COrvelPhone.h"
#include "protocol/byte_io.h"
#include "protocol/diag_commands.h"

namespace vemo::phone {
namespace {

// The four-byte header: subsystem command, dynamic-features subsystem, then the 16-bit command.
// echoesHeader compares exactly these bytes.
Bytes dynamicFeatureHeader(std::uint16_t command)
{
    Bytes header;
    protocol::ByteWriter(header).u8(protocol::DIAG_SUBSYS_CMD_F).u8(protocol::kSubsystemDynamicFeatures).u16(command);
    return header;
}

// Compares the first four bytes. Every request passed here is built on dynamicFeatureHeader, so it
// always has them.
bool echoesHeader(const Bytes& reply, const Bytes& request)
{
    return reply.size() >= 4 && std::equal(request.begin(), request.begin() + 4, reply.begin());
}

// Larger than any one-byte status the phone can return, so a caller can tell "no usable reply"
// apart from a status.
constexpr ULONG kNotDone = 0x10000;

// What PutDynFeature and GetDynFeature carry: an 18-byte payload.
constexpr INT kFeaturePayload = 18;

// Their arguments: both pointers, and a payload of that size.
HRESULT featureArguments(const ULONG* result, INT size, const CHAR* payload)
{
    if (result == nullptr || payload == nullptr) {
        return E_POINTER;
    }
    return size == kFeaturePayload ? S_OK : E_INVALIDARG;
}

// The arguments of a list request (DFItemQuery, DFItemVerify): the three
// pointers, and a room that is not negative.
HRESULT listArguments(const SHORT* size, const CHAR* list, const BYTE* status)
{
    if (size == nullptr || list == nullptr || status == nullptr) {
        return E_POINTER;
    }
    return *size < 0 ? E_INVALIDARG : S_OK;
}

// A caller's lock key: E_POINTER for none, E_FAIL for an empty one or the
// default key (the plain lock's own, which no caller may name).
HRESULT callerKey(BSTR text, std::string_view& key)
{
    if (text == nullptr) {
        return E_POINTER;
    }
    key = com::bstrView(text);
    // The default key belongs to the plain lock, so a caller naming it is refused, as is an empty
    // key.
    return key.empty() || key == kDefaultLockKey ? E_FAIL : S_OK;
}

} // namespace

// ------------------------------------------------------------ lock

HRESULT COrvelPhone::lockLocked(enLockMode mode, bool& changed)
{
    if (lock_.locked) {
        return ORVEL_E_PHONE_LOCKED;
    }
    lock_.locked = true;
    lock_.mode = mode;
    lock_.key = kDefaultLockKey;
    lock_.keyCount = 0;
    changed = true;
    return S_OK;
}

// Only the plain lock, whose key is the default, is undone here. A keyed lock refuses, and an
// unlocked phone reports that the caller is not the owner.
HRESULT COrvelPhone::unlockLocked(bool& changed)
{
    if (!lock_.locked) {
        return ORVEL_E_NOT_LOCK_OWNER;
    }
    if (lock_.key != kDefaultLockKey) {
        return ORVEL_E_PHONE_LOCKED;
    }
    lock_.locked = false;
    lock_.key = std::string();
    lock_.keyCount = 0;
    changed = true;
    return S_OK;
}

// Runs the change under lockFieldsLock_ and raises the event only after releasing it. The event
// carries lockedAfter and is raised only when the lock actually changed.
template <class Change> HRESULT COrvelPhone::changeLock(SHORT lockedAfter, Change change)
{
    bool changed = false;
    HRESULT hr;
    {
        std::lock_guard guard(lockFieldsLock_);
        hr = change(changed);
    }
    // The server hears of the change once the lock's fields are left.
    if (changed) {
        raiseServerEvent(serverEventPhoneLockStatus, lockedAfter);
    }
    return hr;
}

template <class Change> HRESULT COrvelPhone::changeKeyedLock(BSTR keyString, SHORT lockedAfter, Change change)
{
    std::string_view key;
    // A bad key returns before the lock fields are touched, so no event follows.
    if (const HRESULT hr = callerKey(keyString, key); FAILED(hr)) {
        return hr;
    }
    return changeLock(lockedAfter, [&](bool& changed) { return change(key, changed); });
}

HRESULT COrvelPhone::LockPhone(enLockMode mode)
{
    return changeLock(1, [&](bool& changed) { return lockLocked(mode, changed); });
}

HRESULT COrvelPhone::UnlockPhone()
{
    return changeLock(0, [&](bool& changed) { return unlockLocked(changed); });
}

HRESULT COrvelPhone::get_IsPhoneLocked(LONG* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    std::lock_guard guard(lockFieldsLock_);
    *pVal = lock_.locked ? 1 : 0;
    return S_OK;
}

HRESULT COrvelPhone::LockPhoneWithKey(BSTR pKeyString)
{
    return changeKeyedLock(pKeyString, 1, [&](std::string_view key, bool& changed) -> HRESULT {
        if (lock_.locked) {
            // Locking again with the same key nests: the count rises, `changed` stays false, and
            // no event is raised.
            if (lock_.key && *lock_.key == key) {
                ++lock_.keyCount;
                return S_OK;
            }
            return ORVEL_E_PHONE_LOCKED;
        }
        const HRESULT hr = lockLocked(lockModeFail, changed);
        if (SUCCEEDED(hr)) {
            // Replaces the default key that lockLocked set.
            lock_.key = std::string(key);
            lock_.keyCount = 1;
        }
        return hr;
    });
}

HRESULT COrvelPhone::UnlockPhoneWithKey(BSTR pKeyString)
{
    return changeKeyedLock(pKeyString, 0, [&](std::string_view key, bool& changed) -> HRESULT {
        // Unlocking a phone that is not locked succeeds without any change.
        if (!lock_.locked) {
            return S_OK;
        }
        if (!lock_.key || *lock_.key != key) {
            return ORVEL_E_PHONE_LOCKED;
        }
        if (lock_.keyCount > 0) {
            --lock_.keyCount;
        }
        if (lock_.keyCount == 0) {
            // Puts the default key back so that unlockLocked's check passes. Locked twice with
            // "k": the first unlock takes the count from 2 to 1 and returns S_OK, the second
            // unlocks and raises the event.
            lock_.key = kDefaultLockKey;
            return unlockLocked(changed);
        }
        return S_OK;
    });
}

HRESULT COrvelPhone::get_PhoneLockKey(BSTR* pKeyString)
{
    if (pKeyString == nullptr) {
        return E_POINTER;
    }
    std::lock_guard guard(lockFieldsLock_);
    // With no key held, the out value is null and the call still succeeds.
    if (!lock_.key) {
        *pKeyString = nullptr;
        return S_OK;
    }
    return com::copyText(*lock_.key, pKeyString);
}

// ------------------------------------------------------------ feature mask

HRESULT COrvelPhone::get_FeatureMask(SHORT size, BYTE* Response, SHORT* status)
{
    // Response is needed only when there is room to fill.
    if (status == nullptr || (size > 0 && Response == nullptr)) {
        return E_POINTER;
    }
    Bytes reply;
    const HRESULT hr = sendSync({protocol::DIAG_FEATURE_QUERY_F}, 2000, kFeatureStoreSize, reply);
    if (FAILED(hr)) {
        return hr;
    }
    if (size > 0) {
        std::memset(Response, 0, static_cast<std::size_t>(size));
        if (reply.size() >= 3 && reply[0] == protocol::DIAG_FEATURE_QUERY_F) {
            const std::size_t length = protocol::loadU16(reply.data() + 1);
            // The copy takes the smallest of room, stated length and bytes present. Room 8 with
            // length 20 copies 8; room 32 with length 10 copies 10 and leaves the rest zeroed by
            // the memset.
            const std::size_t copied = std::min({static_cast<std::size_t>(size), length, reply.size() - 3});
            std::memcpy(Response, reply.data() + 3, copied);
        }
    }
    *status = reply.empty() ? 0 : static_cast<SHORT>(reply[0]);
    com::ObjectLock guard(*this);
    // The whole reply is kept under the object lock.
    storeFeatureReply(reply.data(), reply.size());
    return S_OK;
}

// ------------------------------------------------------------ dynamic features

HRESULT COrvelPhone::PutDynFeature(ULONG* pResult, INT plSize, CHAR* pPayload)
{
    if (const HRESULT hr = featureArguments(pResult, plSize, pPayload); FAILED(hr)) {
        return hr;
    }
    Bytes request = dynamicFeatureHeader(0);
    const auto* payload = reinterpret_cast<const std::uint8_t*>(pPayload);
    // Types 1 and 2 send all 18 bytes, every other type 16, and type 2 gets one more zero byte.
    // Type 2 makes a 4 + 18 + 1 = 23-byte request; type 3 makes a 4 + 16 = 20-byte one.
    const std::size_t taken = payload[0] == 1 || payload[0] == 2 ? kFeaturePayload : 16;
    request.insert(request.end(), payload, payload + taken);
    if (payload[0] == 2) {
        request.push_back(0);
    }
    Bytes reply;
    const HRESULT hr = sendSync(request, 1000, 5, reply);
    *pResult = SUCCEEDED(hr) && reply.size() == 5 && echoesHeader(reply, request) ? reply[4] : kNotDone;
    return hr;
}

HRESULT COrvelPhone::GetDynFeature(ULONG* pResult, INT plSize, CHAR* pPayload)
{
    if (const HRESULT hr = featureArguments(pResult, plSize, pPayload); FAILED(hr)) {
        return hr;
    }
    const Bytes request = dynamicFeatureHeader(1);
    Bytes reply;
    const HRESULT hr = sendSync(request, 1000, 23, reply);
    // Needs at least 20 bytes, an echoed header and a nonzero byte 4. The payload is bytes 5
    // through 22.
    if (SUCCEEDED(hr) && reply.size() >= 20 && echoesHeader(reply, request) && reply[4] != 0) {
        // A 20-byte reply, for example, gets bytes 20 to 22 padded as 0 before the 18-byte copy.
        reply.resize(23, 0); // bytes past a short reply read as 0
        std::memcpy(pPayload, reply.data() + 5, kFeaturePayload);
        *pResult = 0;
    } else {
        *pResult = kNotDone;
    }
    return hr;
}

namespace {

// The list of a query or verify reply into the caller's room.
HRESULT takeList(HRESULT hr, const Bytes& reply, const Bytes& request, SHORT* size, CHAR* list, BYTE* status)
{
    if (FAILED(hr)) {
        return hr;
    }
    // The reply is a four-byte echo, a status byte, then the list. The list is cut to the caller's
    // room, and *size is set to what was copied.
    if (reply.size() < 5 || !echoesHeader(reply, request)) {
        return E_FAIL;
    }
    const std::size_t length = std::min<std::size_t>(reply.size() - 5, static_cast<std::size_t>(*size));
    std::memcpy(list, reply.data() + 5, length);
    *size = static_cast<SHORT>(length);
    *status = reply[4];
    return hr;
}

} // namespace

HRESULT COrvelPhone::DFItemQuery(SHORT* pQueryListSize, CHAR* pQueryList, BYTE* pStatus)
{
    if (const HRESULT hr = listArguments(pQueryListSize, pQueryList, pStatus); FAILED(hr)) {
        return hr;
    }
    const Bytes request = dynamicFeatureHeader(7);
    Bytes reply;
    // The reply room is the caller's list room plus the 5 header bytes.
    const HRESULT hr = sendSync(request, 2000, static_cast<std::size_t>(*pQueryListSize) + 5, reply);
    return takeList(hr, reply, request, pQueryListSize, pQueryList, pStatus);
}

HRESULT COrvelPhone::DFItemVerify(BYTE item, BYTE value, BYTE esnHash, SHORT* pDepListSize, CHAR* pDepList,
    BYTE* pStatus)
{
    if (const HRESULT hr = listArguments(pDepListSize, pDepList, pStatus); FAILED(hr)) {
        return hr;
    }
    Bytes request = dynamicFeatureHeader(8);
    request.insert(request.end(), {item, value, esnHash});
    Bytes reply;
    const HRESULT hr = sendSync(request, 2000, static_cast<std::size_t>(*pDepListSize) + 5, reply);
    return takeList(hr, reply, request, pDepListSize, pDepList, pStatus);
}

HRESULT COrvelPhone::DFItemWrite(SHORT wrSize, CHAR* pWrData, BYTE* pWrStatus)
{
    if (pWrData == nullptr || pWrStatus == nullptr) {
        return E_POINTER;
    }
    // A negative size is refused before any request is built.
    if (wrSize < 0) {
        return E_INVALIDARG;
    }
    Bytes request = dynamicFeatureHeader(9);
    request.insert(request.end(), pWrData, pWrData + wrSize);
    Bytes reply;
    const HRESULT hr = sendSync(request, 2000, 5, reply);
    if (FAILED(hr)) {
        return hr;
    }
    // A write reply must be exactly the echoed header plus one status byte.
    if (reply.size() != 5 || !echoesHeader(reply, request)) {
        return E_FAIL;
    }
    *pWrStatus = reply[4];
    return hr;
}

// ------------------------------------------------------------ DIP switches

HRESULT COrvelPhone::SetDipSwitches(CHAR* pSwitchBits)
{
    if (pSwitchBits == nullptr) {
        return E_POINTER;
    }
    Bytes reply;
    // Sends the first two switch bytes. Success is judged only by the reply's first byte echoing
    // the command.
    const HRESULT hr = sendSync({0x30, static_cast<std::uint8_t>(pSwitchBits[0]),
                                    static_cast<std::uint8_t>(pSwitchBits[1])},
        2000, 3, reply);
    if (FAILED(hr)) {
        return hr;
    }
    return !reply.empty() && reply[0] == 0x30 ? S_OK : E_FAIL;
}

HRESULT COrvelPhone::GetDipSwitches(CHAR* pSwitchBits)
{
    if (pSwitchBits == nullptr) {
        return E_POINTER;
    }
    Bytes reply;
    const HRESULT hr = sendSync({0x2F, 0x00, 0x00}, 2000, 3, reply);
    if (FAILED(hr)) {
        return hr;
    }
    if (reply.size() < 3 || reply[0] != 0x2F) {
        return E_FAIL;
    }
    // The two switch bytes follow the echoed command in reply bytes 1 and 2.
    pSwitchBits[0] = static_cast<CHAR>(reply[1]);
    pSwitchBits[1] = static_cast<CHAR>(reply[2]);
    return S_OK;
}

} // namespace vemo::phone
