// The poll for a phone that comes back after a reset, on a clock that only
// the looks move: each pause is a period, and each of the phone's answers
// may take time of its own. Nothing here waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "agents/download/agent/phone_back_wait.h"
#include "com/object.h"
#include "interfaces/tests/orvel_stubs.h"

namespace vemo::download {
namespace {

using std::chrono::milliseconds;

// A steady clock that moves only when the test moves it.
struct TestClock {
    using duration = milliseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<TestClock>;
    static constexpr bool is_steady = true;
    static inline time_point current{};
    static time_point now() { return current; }
};

// One of the phone's answers to a mode read.
struct Answer {
    HRESULT result = S_OK;
    enPhoneMode mode = modeNone;
    milliseconds takes{0}; // how long the phone takes to give it
};

// Gives its answers in turn, the last one for ever; a failed read still
// writes its mode, which the poll must not take.
class ScriptedModePhone : public com::ComObjectRoot, public stubs::StubOrvelPhone {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPhone>>;
    std::vector<Answer> answers;
    int reads = 0;
    HRESULT get_PhoneMode(enPhoneMode* value) override
    {
        const Answer& answer = answers.at(std::min<std::size_t>(reads, answers.size() - 1));
        ++reads;
        TestClock::current += answer.takes;
        *value = answer.mode;
        return answer.result;
    }
};

// The two tests the agent's waits put to the mode.
bool outOfDownload(enPhoneMode mode)
{
    return mode != modeNone && mode != modeDownload && mode != modeStreamDownload;
}
bool anyMode(enPhoneMode mode)
{
    return mode != modeNone;
}

constexpr milliseconds kPeriod{1000};
constexpr milliseconds kLimit{3000}; // looks end at 1, 2, 3 (not past it) and 4 s

TEST(PhoneBackWaitTest, TakesEachAnswerBeforeJudgingTheLimit)
{
    const Answer none{S_OK, modeNone};
    const Answer diagnostic{S_OK, modeDiagnostic};
    const Answer failed{E_FAIL, modeDiagnostic};
    using enum PhoneBack;
    const struct {
        const char* name;
        std::vector<Answer> answers; // empty: no phone at all
        bool (*accepts)(enPhoneMode); // the wait's test of the mode
        int abortAtLook; // 0: never
        PhoneBack result;
        int looks;
        int reads;
    } cases[] = {
        {"back at once", {diagnostic}, outOfDownload, 0, back, 1, 1},
        {"back in the look that ends past the limit", {none, none, none, diagnostic}, outOfDownload, 0, back, 4, 4},
        {"back in a slow answer that ends past the limit", {none, {S_OK, modeDiagnostic, milliseconds(5000)}},
            outOfDownload, 0, back, 2, 2},
        {"never back", {none}, outOfDownload, 0, timedOut, 4, 4},
        {"still in download mode", {{S_OK, modeDownload}}, outOfDownload, 0, timedOut, 4, 4},
        {"still in stream-download mode", {{S_OK, modeStreamDownload}}, outOfDownload, 0, timedOut, 4, 4},
        {"download mode is back after a reset", {{S_OK, modeDownload}}, anyMode, 0, back, 1, 1},
        {"failed reads count as none", {failed}, anyMode, 0, timedOut, 4, 4},
        {"a failed read, then back", {failed, diagnostic}, anyMode, 0, back, 2, 2},
        {"no phone counts as none", {}, anyMode, 0, timedOut, 4, 0},
        {"an abort at the first look reads nothing", {diagnostic}, anyMode, 1, aborted, 1, 0},
        {"an abort ends the wait before the look's read", {none, none, diagnostic}, anyMode, 3, aborted, 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestClock::current = TestClock::time_point(milliseconds(50000));
        com::ComPtr<com::ComObject<ScriptedModePhone>> phone;
        ASSERT_EQ(com::makeObject(&phone), S_OK);
        phone->answers = c.answers;
        int looks = 0;
        const PhoneBack result = pollPhoneMode<TestClock>(
            c.answers.empty() ? nullptr : static_cast<IOrvelPhone*>(phone.Get()), kLimit,
            [&] {
                ++looks;
                TestClock::current += kPeriod;
            },
            [&] { return looks == c.abortAtLook; }, c.accepts);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(looks, c.looks);
        EXPECT_EQ(phone->reads, c.reads);
    }
}

} // namespace
} // namespace vemo::download
