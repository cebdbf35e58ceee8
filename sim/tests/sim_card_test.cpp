// The simulated phone's SIM (GSDI) and display capture on the engine's
// manual clock: the immediate reply, the delayed response's layout and
// time, the knobs as the control channel sets them, and bad requests.
#include <gtest/gtest.h>

#include "sim/control_interpreter.h"
#include "sim/tests/engine_fixture.h"

namespace vemo::sim {
namespace {

using testing::EngineTest;
using namespace std::chrono_literals;

Bytes gsdiRequest(std::uint8_t command, const Bytes& rest = {})
{
    Bytes request = {0x80, 0x21, 0x48, 0x00, 1, 0, 0, 0, command, 0, 0, 0, 1, 0};
    request.resize(30, 0);
    request.insert(request.end(), rest.begin(), rest.end());
    return request;
}

class SimCardTest : public EngineTest {
protected:
    // The immediate reply, then every packet sent within `wait`.
    std::pair<Bytes, std::vector<Bytes>> exchange(const Bytes& request, Milliseconds wait = 100ms)
    {
        const Bytes immediate = ask(request);
        advance(wait);
        return {immediate, collect().packets};
    }
    ControlInterpreter control{engine_};
};

TEST_F(SimCardTest, AStoredKeyComesBackInADelayedResponseAfterTheImmediateReply)
{
    const auto [stored, storedLater] = exchange(gsdiRequest(88, {3, 0, 0, 0, 0xC1, 0xC2, 0xC3}));
    EXPECT_EQ(stored, (Bytes{0x80, 0x21, 0x48, 0x00, 0, 0, 0, 0, 1, 0, 0, 0}));
    ASSERT_EQ(storedLater.size(), 1u);
    EXPECT_EQ(storedLater[0].size(), 28u);
    EXPECT_EQ(getU16(storedLater[0], 10), 1);

    const Bytes read = gsdiRequest(89);
    EXPECT_EQ(ask(read).size(), 12u);
    advance(19ms);
    EXPECT_TRUE(collect().packets.empty()); // not before its response time
    advance(1ms);
    const std::vector<Bytes> later = collect().packets;
    ASSERT_EQ(later.size(), 1u);
    const Bytes& response = later[0];
    EXPECT_EQ(getU16(response, 8), 2); // the next response id
    EXPECT_EQ(getU32(response, 20), 0u);
    EXPECT_EQ(getU32(response, 24), 3u);
    EXPECT_EQ(Bytes(response.begin() + 28, response.end()), (Bytes{0xC1, 0xC2, 0xC3}));

    // The activation answers at once with its 24 bytes.
    const auto [activated, none] = exchange(gsdiRequest(97));
    EXPECT_EQ(activated.size(), 24u);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(engine_.withPhone([](PhoneState& phone) { return phone.sim.onChipActive; }));
}

TEST_F(SimCardTest, TheControlChannelsKnobsBendTheResponses)
{
    engine_.withPhone([](PhoneState& phone) { phone.sim.rootKey = {1, 2}; });
    EXPECT_EQ(control.execute("sim-knob gsdi-status 3"), "OK\n");
    EXPECT_EQ(control.execute("sim-knob length-excess 5"), "OK\n");
    EXPECT_EQ(control.execute("sim-knob count-two-first 1"), "OK\n");
    const auto [reply, later] = exchange(gsdiRequest(89));
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(getU16(later[0], 10), 2);
    EXPECT_EQ(getU16(later[1], 10), 1);
    EXPECT_EQ(getU32(later[1], 20), 3u);
    EXPECT_EQ(getU32(later[1], 24), 7u); // two bytes follow

    EXPECT_EQ(control.execute("sim-knob zero-response-id 1"), "OK\n");
    const auto [zero, nothing] = exchange(gsdiRequest(86));
    EXPECT_EQ(getU16(zero, 8), 0);
    EXPECT_TRUE(nothing.empty());

    EXPECT_EQ(control.execute("sim-knob zero-response-id 0"), "OK\n");
    EXPECT_EQ(control.execute("sim-knob missing-response 1"), "OK\n");
    const auto [announced, missing] = exchange(gsdiRequest(86), 10s);
    EXPECT_NE(getU16(announced, 8), 0);
    EXPECT_TRUE(missing.empty());
    // A failed write keeps the stored key.
    exchange(gsdiRequest(88, {1, 0, 0, 0, 9}));
    EXPECT_EQ(engine_.withPhone([](PhoneState& phone) { return phone.sim.rootKey; }), (Bytes{1, 2}));

    for (const char* bad : {"sim-knob", "sim-knob count-two-first 2", "sim-knob colour 1", "sim-knob response-ms -1",
             "sim-knob gsdi-status"}) {
        EXPECT_EQ(control.execute(bad).substr(0, 4), "ERR ") << bad;
    }
}

TEST_F(SimCardTest, BadRequestsAreRefusedAndACaptureOutsideTheDisplayFails)
{
    Bytes shortRequest = gsdiRequest(86);
    shortRequest.pop_back();
    EXPECT_EQ(ask(shortRequest)[0], 0x15);
    EXPECT_EQ(ask(gsdiRequest(88, {5, 0, 0, 0, 1}))[0], 0x15); // a length beyond the data
    EXPECT_EQ(ask(gsdiRequest(91))[0], 0x13);

    // 128 16 2, display 0, row 319, column 0, height 2, width 1, "/x".
    const Bytes capture = {0x80, 0x10, 0x02, 0x00, 0, 0x3F, 0x01, 0, 0, 2, 0, 1, 0, '/', 'x', 0};
    const auto [reply, later] = exchange(capture);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(getU32(later[0], 4), 1u);
    EXPECT_FALSE(engine_.withPhone([](PhoneState& phone) { return phone.efs.fileContent("/x").has_value(); }));
    Bytes inside = capture;
    inside[5] = 0x3E; // row 318: the last two rows
    const auto [accepted, done] = exchange(inside);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(getU32(done[0], 4), 0u);
    const auto picture = engine_.withPhone([](PhoneState& phone) { return phone.efs.fileContent("/x"); });
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->size(), 54u + 2 * 4);
}

} // namespace
} // namespace vemo::sim
