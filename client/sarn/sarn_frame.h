// The frame every handle function of the flat C interface follows: look the
// handle's command object up, fail at once without side effects when there
// is none, call one method, and never let an exception out. The family
// tables expand their SARN_FORWARD rows through SARN_DEFINE_FORWARDS. Only
// the library's own sources include this file.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "client/core/Diag_FTM.h"
#include "client/core/last_failure.h"
#include "client/core/text_copy.h"
#include "client/sarn/sarn.h"
#include "client/viaserver/Sarn_ResourceManager.h"
#include "platform/log.h"

namespace vemo::sarn {

// Bool arguments: true only for a byte of exactly 1, or for any byte but 0.
inline bool exactlyOne(SarnBool value)
{
    return value == 1;
}
inline bool nonZero(SarnBool value)
{
    return value != 0;
}
// The reply code a raw send expects: the request's first byte.
inline std::uint8_t firstByte(const unsigned char* request, unsigned size)
{
    return request != nullptr && size != 0 ? request[0] : 0;
}

template <typename Result> Result failure()
{
    if constexpr (!std::is_void_v<Result>) {
        return Result{};
    }
}

// A command object leased for one call and locked against a concurrent
// close: empty when the handle is unknown, or when its context was closed
// while the call waited for the lock.
class LockedDiag {
public:
    explicit LockedDiag(SarnContextHandle handle)
        : diag_(Sarn_ResourceManager::LeaseDiag_FTM(handle))
    {
        if (diag_) {
            lock_ = std::unique_lock(diag_->RequestLock());
            if (Sarn_ResourceManager::FindDiag_FTM(handle) != diag_) {
                lock_.unlock();
                diag_.reset();
            }
        }
    }
    explicit operator bool() const { return diag_ != nullptr; }
    Diag_FTM& operator*() const { return *diag_; }
    Diag_FTM* operator->() const { return diag_.get(); }

private:
    // Declared first: the object outlives the lock it holds.
    std::shared_ptr<Diag_FTM> diag_;
    std::unique_lock<std::recursive_mutex> lock_;
};

// Runs `body` with the handle's command object, kept alive and locked for
// the call. A method without result makes a function with a result report
// success.
template <typename Result, typename Body>
Result withDiag(const char* function, SarnContextHandle handle, Body&& body) noexcept
{
    try {
        clearFailure();
        const LockedDiag diag(handle);
        if (!diag) {
            noteFailure("the handle is unknown or its port was closed");
            return failure<Result>();
        }
        using MethodResult = decltype(body(*diag));
        if constexpr (std::is_void_v<Result>) {
            body(*diag);
        } else if constexpr (std::is_void_v<MethodResult>) {
            body(*diag);
            return Result{1};
        } else {
            return static_cast<Result>(body(*diag));
        }
    } catch (const std::exception& error) {
        VEMO_LOG_ERROR("%s: %s", function, error.what());
        noteFailure(error.what());
    } catch (...) {
        VEMO_LOG_ERROR("%s: unknown exception", function);
    }
    return failure<Result>();
}

// Runs a hand-written function's body; an exception becomes its failure.
template <typename Result, typename Body> Result guarded(const char* function, Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::exception& error) {
        VEMO_LOG_ERROR("%s: %s", function, error.what());
    } catch (...) {
        VEMO_LOG_ERROR("%s: unknown exception", function);
    }
    return failure<Result>();
}

// A component's recorded error (its GetErrorInfo: a flag and a text) handed
// to the C caller: the flag where asked for, the text cut to the caller's
// buffer and terminated.
template <typename Component>
void copyErrorInfo(Component& component, SarnBool* pbError, char* sErrorText, std::uint32_t iSize)
{
    bool error = false;
    std::string text;
    component.GetErrorInfo(error, text);
    if (pbError != nullptr) {
        *pbError = error ? 1 : 0;
    }
    vemo::client::copyTerminated(text, sErrorText, iSize);
}

} // namespace vemo::sarn

// A family's source defines its table's forwarded rows with
//   #define SARN_FUNCTION(result, name, parameters)
//   #define SARN_FORWARD SARN_FORWARD_DEFINITION
//   #include "client/sarn/sarn_<family>.def"
// after `using namespace vemo::sarn;` (the rows' calls use its helpers).
#define SARN_FORWARD_DEFINITION(result, name, parameters, call)                                                        \
    extern "C" SARN_API result name parameters                                                                         \
    {                                                                                                                  \
        return vemo::sarn::withDiag<result>(#name, hResourceContext, [&](Diag_FTM& diag) { return diag.call; });       \
    }
