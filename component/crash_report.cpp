/*
 * Installs handlers for five fault signals that write a report into the trace the faulting thread
 * registered. ThreadScope stores that trace and a thread name in thread-local pointers, so a
 * thread with no scope, or whose trace is closed, reports nothing. Each line is built in a fixed
 * buffer with hand-written hex, decimal and date formatting and written with write, alongside
 * clock_gettime and backtrace. After the report the handler that was there before is put back, so
 * the signal reaches it.
 */
#include "component/crash_report.h"

#include <execinfo.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>

#include "component/CTraceLog.h"

namespace vemo::component {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Parallel to kSignals: slot i keeps the action replaced for kSignals[i].
struct sigaction previousActions[sizeof kSignals / sizeof kSignals[0]];

// Thread-local, so each thread reports into the trace its own ThreadScope named.
thread_local CTraceLog* crashTrace = nullptr;
thread_local const char* crashThreadName = nullptr;

// A line built without the allocator or stdio.
class Line {
public:
    Line& text(const char* value)
    {
        // Characters past 256 are dropped, and a null text adds nothing, as for a thread without a
        // name.
        while (value != nullptr && *value != '\0' && length_ < sizeof buffer_) {
            buffer_[length_++] = *value++;
        }
        return *this;
    }
    // Writes the low `digits` hex digits, at most 16: hex(11, 8) gives "0000000B".
    Line& hex(std::uint64_t value, int digits)
    {
        char digitsOut[16];
        for (int i = digits - 1; i >= 0; --i) {
            digitsOut[i] = "0123456789ABCDEF"[value & 0xF];
            value >>= 4;
        }
        for (int i = 0; i < digits && length_ < sizeof buffer_; ++i) {
            buffer_[length_++] = digitsOut[i];
        }
        return *this;
    }
    Line& decimal(std::int64_t value, int width = 0)
    {
        char digits[24];
        int count = 0;
        const bool negative = value < 0;
        // Negated as unsigned, so even the most negative value has a magnitude.
        std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        // Zero-pads to width: decimal(5, 2) gives "05", while decimal(123, 2) stays "123".
        while (count < width) {
            digits[count++] = '0';
        }
        if (negative) {
            text("-");
        }
        while (count > 0 && length_ < sizeof buffer_) {
            buffer_[length_++] = digits[--count];
        }
        return *this;
    }
    void writeTo(int descriptor)
    {
        [[maybe_unused]] const ssize_t written = ::write(descriptor, buffer_, length_);
        // Reset so the same Line can build the next one.
        length_ = 0;
    }

private:
    char buffer_[256];
    std::size_t length_ = 0;
};

// "yyyy/mm/dd hh:mm:ss.mmm" in local time, from the offset the trace noted
// when it opened (localtime is not safe in a signal handler).
void stamp(Line& line, long utcOffset)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t seconds = now.tv_sec + utcOffset;
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Floors toward earlier days for times before 1970.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01.
    days += 719468;
    // Days are shifted to count from 0000-03-01 so a leap day ends its year, in 400-year eras of
    // 146097 days: day 0 (1970-01-01) gives era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306,
    // mp 10, day 1, month 1, year 1970.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    line.decimal(year, 4).text("/").decimal(month, 2).text("/").decimal(day, 2).text(" ");
    line.decimal(rest / 3600, 2).text(":").decimal(rest / 60 % 60, 2).text(":").decimal(rest % 60, 2);
    line.text(".").decimal(now.tv_nsec / 1000000, 3);
}

void report(int signal, siginfo_t* info, void* context)
{
    // Null when the faulting thread has no ThreadScope.
    CTraceLog* trace = crashTrace;
    // -1 once the trace has closed, which also ends the report here.
    const int descriptor = trace != nullptr ? trace->crashDescriptor() : -1;
    if (descriptor < 0) {
        return;
    }
    const long offset = trace->utcOffset();
    Line line;
    stamp(line, offset);
    // The signal number in hex: SIGSEGV, 11, prints as "0000000B".
    line.text(": **EXCEPTION** 0x")
        .hex(static_cast<std::uint32_t>(signal), 8)
        .text(" in ")
        .text(crashThreadName)
        .text("\n");
    line.writeTo(descriptor);
    stamp(line, offset);
    line.text(": Exception Record 0x").hex(reinterpret_cast<std::uintptr_t>(info), 16).text("\n");
    line.writeTo(descriptor);
    stamp(line, offset);
    line.text(":  code   : ").hex(static_cast<std::uint32_t>(signal), 8).text("\n");
    line.writeTo(descriptor);
    stamp(line, offset);
    line.text(":  flags  : ").hex(static_cast<std::uint32_t>(info->si_code), 8).text("\n");
    line.writeTo(descriptor);
    stamp(line, offset);
    line.text(":  addr   : ").hex(reinterpret_cast<std::uintptr_t>(info->si_addr), 16).text("\n");
    line.writeTo(descriptor);
#if defined(__x86_64__)
    // The register names match the REG_ indices of x86-64 gregs only.
    if (context != nullptr) {
        const auto* user = static_cast<const ucontext_t*>(context);
        stamp(line, offset);
        line.text(": Context Record ").hex(reinterpret_cast<std::uintptr_t>(context), 16).text("\n");
        line.writeTo(descriptor);
        const struct {
            const char* name;
            int index;
        } registers[] = {{":  Rdi    : ", REG_RDI}, {":  Rsi    : ", REG_RSI}, {":  Rbx    : ", REG_RBX},
            {":  Rdx    : ", REG_RDX}, {":  Rcx    : ", REG_RCX}, {":  Rax    : ", REG_RAX}, {":  Rbp    : ", REG_RBP},
            {":  Rip    : ", REG_RIP}, {":  EFlags : ", REG_EFL}, {":  Rsp    : ", REG_RSP}};
        for (const auto& reg : registers) {
            stamp(line, offset);
            line.text(reg.name).hex(static_cast<std::uint64_t>(user->uc_mcontext.gregs[reg.index]), 16).text("\n");
            line.writeTo(descriptor);
        }
    }
#else
    (void)context;
#endif
    void* frames[64];
    // At most 64 frames, the handler's own frames among them.
    const int count = ::backtrace(frames, 64);
    for (int i = 0; i < count; ++i) {
        stamp(line, offset);
        line.text(":   StackWalk pc    : ").hex(reinterpret_cast<std::uintptr_t>(frames[i]), 16).text(" ");
        line.writeTo(descriptor);
        // Writes "module(symbol+offset) [address]\n" without allocating.
        ::backtrace_symbols_fd(&frames[i], 1, descriptor);
    }
    stamp(line, offset);
    // The marker only; the handler itself does not exit.
    line.text(": **EXCEPTION** exiting(0)\n");
    line.writeTo(descriptor);
}

void onFault(int signal, siginfo_t* info, void* context)
{
    report(signal, info, context);
    // Pass the fault on: the handler that was there before gets it when
    // this one returns (a fault of the code re-faults, a raised signal is
    // raised again).
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        // The earlier action goes back only for the signal being handled.
        if (kSignals[i] == signal) {
            ::sigaction(signal, &previousActions[i], nullptr);
        }
    }
    // A si_code of zero or below marks a signal sent by kill, raise or abort rather than by a
    // fault, so it is raised again for the restored action.
    if (info == nullptr || info->si_code <= 0) {
        ::raise(signal);
    }
}

} // namespace

void installCrashReport()
{
    static std::once_flag once;
    // call_once installs once even when traces open concurrently, so previousActions holds what
    // was there before, never onFault.
    std::call_once(once, [] {
        // The first backtrace loads the unwinder; do it here, not in the handler.
        void* frame[1];
        ::backtrace(frame, 1);
        struct sigaction action { };
        action.sa_sigaction = onFault;
        // SA_SIGINFO makes the handler receive siginfo and the context.
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
            ::sigaction(kSignals[i], &action, &previousActions[i]);
        }
    });
}

void setCrashTarget(CTraceLog* trace, const char* threadName)
{
    // Plain thread-local stores, read by the handler on the same thread.
    crashTrace = trace;
    crashThreadName = threadName;
}

CTraceLog::ThreadScope::ThreadScope(CTraceLog& trace, const char* threadName)
{
    setCrashTarget(&trace, threadName);
}

CTraceLog::ThreadScope::~ThreadScope()
{
    // Cleared on scope end, so a later fault on this thread reports nothing even while the trace
    // stays open.
    setCrashTarget(nullptr, nullptr);
}

} // namespace vemo::component
