// One step of a radio bit-error-rate session, inside a Diag_FTM member: the
// request of ftm_ber_requests.def sent with its values and a status byte
// (1 until the phone's reply sets it), its progress line ("    NAME = PASS,
// status = 0") in the given category, and whether the phone accepted it
// (sent, status 0).
#pragma once

#define BER_STEP_IN(category, request, ...)                                                                            \
    [&] {                                                                                                              \
        std::uint8_t status = 1;                                                                                       \
        const bool sent = request(__VA_ARGS__ __VA_OPT__(, ) & status);                                                \
        return berStep(#request, sent, status, category);                                                              \
    }()
#define BER_STEP(request, ...) BER_STEP_IN(LOG_RET, request __VA_OPT__(, ) __VA_ARGS__)

// A step (a BER_STEP expression) whose confirming log the session then
// waits for. The log's received flag is forgotten before the request goes
// out: the record keeps flags from earlier steps (the stop that a restart
// sent is confirmed too), and only the phone's answer to this request may
// satisfy the wait.
#define BER_CONFIRMED(log, step) (forgetConfirmation(log) && (step) && awaitConfirmation(log))

// A start step (a BER_STEP expression) whose confirmation, when it does not
// come, is answered by a confirmed stop: that puts the phone in a known
// state, from which the session goes on. True when the start was accepted
// and then confirmed or stopped.
#define BER_STARTED(log, step, stopLog, stopStep)                                                                      \
    (forgetConfirmation(log) && (step) && (awaitConfirmation(log) || BER_CONFIRMED(stopLog, stopStep)))

// The stop of a session before a restart: the progress line of BER_STEP,
// but its outcome is only whether the request went out.
#define BER_SENT(request)                                                                                              \
    [&] {                                                                                                              \
        std::uint8_t status = 1;                                                                                       \
        const bool sent = request(&status);                                                                            \
        berStep(#request, sent, status);                                                                               \
        return sent;                                                                                                   \
    }()

namespace vemo::client {

inline const char* passFail(bool passed)
{
    return passed ? "PASS" : "FAIL";
}

} // namespace vemo::client
