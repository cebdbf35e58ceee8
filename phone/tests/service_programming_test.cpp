// The service-programming module on a scripted port: NV items, the code,
// the roaming-list probe and transfers, and the dialing plan.
#include <functional>
#include <map>
#include <numeric>

#include "phone/COrvelModServiceProgramming.h"
#include "phone/prl/prl_codec.h"
#include "phone/prl/prl_crc.h"
#include "phone/prl/prl_file.h"
#include "phone/tests/phone_test_support.h"
#include "phone/tests/prl_streams.h"

namespace vemo::phone::test {
namespace {

// First byte of the feature query. Scripts use it to tell the format probe apart from transfer
// requests.
constexpr std::uint8_t kFeature = 0x51;

// A feature-query reply whose mask has (or lacks) the IS-683-A bit.
Bytes featureReply(bool is683A)
{
    Bytes reply(30, 0);
    reply[0] = kFeature;
    // Mask byte 24: 0x08 sets only the IS-683-A bit, and 0xF7 sets every other bit, so the two
    // replies differ in that bit alone.
    reply[24] = is683A ? 0x08 : 0xF7;
    return reply;
}

// A small Compact-format list built from a model: two acquisition records and two system records,
// the second leaving most fields at their defaults.
Bytes compactList()
{
    prl::PrlModel model;
    model.format = prl::PrlFormat::Compact;
    model.defaultRoamingIndicator = 2;
    model.acquisitionRecords = {{.type = 3, .selection = 1}, {.type = 5, .count = 1, .values = {283}}};
    model.systemRecords = {
        {.sid = 1,
            .nidIncluded = 1,
            .nid = 7,
            .preferred = 1,
            .priority = 1,
            .acquisitionIndex = 1,
            .roamingIndicator = 2},
        {.sid = 2, .geographicArea = 1},
    };
    Bytes out;
    EXPECT_EQ(prl::encodeList(model, out), prl::PrlStatus::Ok);
    return out;
}

Bytes prlWriteReply(std::uint8_t listStatus, std::uint16_t nvStatus = 0)
{
    // Four bytes: the 0x48 command, the list status, then the NV status little-endian.
    return {0x48, listStatus, static_cast<std::uint8_t>(nvStatus), static_cast<std::uint8_t>(nvStatus >> 8)};
}

Bytes prlReadReply(std::uint8_t sequence, bool more, const Bytes& data, std::uint8_t listStatus = 0,
    std::uint16_t nvStatus = 0, std::optional<std::uint16_t> bits = std::nullopt)
{
    // 128 bytes: 0x49, list status, NV status little-endian, sequence, more flag, bit count
    // little-endian in bytes 6 and 7, then data from byte 8. Passing bits claims a count other
    // than the data's, for example 121 * 8 bits with only 10 bytes present.
    Bytes reply(128, 0);
    reply[0] = 0x49;
    reply[1] = listStatus;
    reply[2] = static_cast<std::uint8_t>(nvStatus);
    reply[3] = static_cast<std::uint8_t>(nvStatus >> 8);
    reply[4] = sequence;
    reply[5] = more ? 1 : 0;
    const std::uint16_t count = bits.value_or(static_cast<std::uint16_t>(data.size() * 8));
    reply[6] = static_cast<std::uint8_t>(count);
    reply[7] = static_cast<std::uint8_t>(count >> 8);
    std::copy(data.begin(), data.end(), reply.begin() + 8);
    return reply;
}

// An NV reply echoing `request` with this status and these data bytes.
Bytes nvReply(const Bytes& request, std::uint16_t status, const Bytes& data = {})
{
    // Echoes the request so command, item and index come back. Data starts at byte 3 and the
    // status sits in bytes 131 and 132, so the request must be at least 133 bytes long.
    Bytes reply = request;
    std::copy(data.begin(), data.end(), reply.begin() + 3);
    reply[131] = static_cast<std::uint8_t>(status);
    reply[132] = static_cast<std::uint8_t>(status >> 8);
    return reply;
}

// Each test gets a fresh port and a module bound to that port's IOrvelPort; no phone object is
// involved.
class ServiceProgrammingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = makeObject<CScriptedPort>();
        module = makeObject<COrvelModServiceProgramming>();
        static_cast<IOrvelPhoneModule*>(module.Get())->put_Port(static_cast<IOrvelPort*>(port.Get()));
    }
    IOrvelModServiceProgramming* sp() { return module.Get(); }
    // The requests of one command, in order.
    std::vector<Bytes> sentOf(std::uint8_t command)
    {
        std::vector<Bytes> result;
        for (auto& bytes : port->sent()) {
            if (!bytes.empty() && bytes[0] == command) {
                result.push_back(bytes);
            }
        }
        return result;
    }
    // The phone keeps `is683A` lists and answers PRL writes from `writes`
    // in turn (the last one repeated).
    void prlPhone(bool is683A, std::vector<Bytes> writes)
    {
        // mutable lets the lambda keep its own turn counter. Feature queries do not use up a turn,
        // and writes must not be empty.
        port->script = [is683A, writes, turn = std::size_t{0}](const Bytes& request, enEventCat) mutable {
            if (request[0] == kFeature) {
                return answer(featureReply(is683A));
            }
            const Bytes& reply = writes[std::min(turn, writes.size() - 1)];
            ++turn;
            return answer(reply);
        };
    }
    com::ComPtr<com::ComObject<CScriptedPort>> port;
    com::ComPtr<com::ComObject<COrvelModServiceProgramming>> module;
};

// Item number little-endian in bytes 1 and 2; byte 3 carries the index for indexed items and is
// zero otherwise (item 100 with index 7). An index out of range fails with E_FAIL before anything
// is sent: item 32 takes 2 and 3 but not 4.
TEST_F(ServiceProgrammingTest, NvReadRequestsCarryTheIndexOfIndexedItems)
{
    const struct {
        USHORT item;
        BYTE index;
        HRESULT hr;
        std::uint8_t dataByte;
    } cases[] = {
        {32, 2, S_OK, 2},
        {32, 3, S_OK, 3},
        {32, 4, E_FAIL, 0},
        {100, 7, S_OK, 0},
        {242, 2, E_FAIL, 0},
        {282, 2, S_OK, 2},
        {847, 19, S_OK, 19},
        {847, 20, E_FAIL, 0},
        {236, 124, S_OK, 124},
        {236, 125, E_FAIL, 0},
        {1014, 199, S_OK, 199},
        {1014, 200, E_FAIL, 0},
        {3439, 255, S_OK, 255},
        {3440, 255, S_OK, 0},
    };
    for (const auto& c : cases) {
        // Item and index in one number; for example 847 with index 19 traces as 847019.
        SCOPED_TRACE(c.item * 1000 + c.index);
        port->clear();
        EXPECT_EQ(sp()->RequestNVItem(nullptr, c.item, c.index, 5, 0x1234), c.hr);
        const auto requests = port->requests();
        if (FAILED(c.hr)) {
            EXPECT_TRUE(requests.empty());
            continue;
        }
        ASSERT_EQ(requests.size(), 1u);
        // Expected shape: 133 bytes, sent asynchronously on eventPhoneRaw.
        Bytes expected(133, 0);
        expected[0] = 0x26;
        expected[1] = static_cast<std::uint8_t>(c.item);
        expected[2] = static_cast<std::uint8_t>(c.item >> 8);
        expected[3] = c.dataByte;
        EXPECT_EQ(requests[0].bytes, expected);
        EXPECT_FALSE(requests[0].sync);
        EXPECT_EQ(requests[0].cat, eventPhoneRaw);
    }
}

TEST_F(ServiceProgrammingTest, NvWritesAndPacketsGoOutAsGiven)
{
    Bytes data(128);
    std::iota(data.begin(), data.end(), std::uint8_t{1});
    EXPECT_EQ(sp()->SendNVItem(nullptr, 0x0155, data.data(), 3, 9), S_OK);
    Bytes packet(133, 0xA5);
    EXPECT_EQ(sp()->SendNVPacket(packet.data(), 3, 9), S_OK);
    const auto sent = port->sent();
    ASSERT_EQ(sent.size(), 2u);
    // Write layout: 0x27, item 0x0155 as 55 01, the 128 data bytes, then two zero bytes, 133 in
    // all. A packet goes out byte for byte as given.
    Bytes write{0x27, 0x55, 0x01};
    write.insert(write.end(), data.begin(), data.end());
    write.insert(write.end(), {0, 0});
    EXPECT_EQ(sent[0], write);
    EXPECT_EQ(sent[1], packet);

    // A failing send code is passed straight back to the caller.
    port->sendResult = ORVEL_E_TIMEOUT;
    EXPECT_EQ(sp()->SendNVPacket(packet.data(), 3, 9), ORVEL_E_TIMEOUT);

    // A module that was never given a port fails each call with E_FAIL, even with a valid list
    // stream.
    auto unbound = makeObject<COrvelModServiceProgramming>();
    EXPECT_EQ(unbound->RequestNVItem(nullptr, 1, 0, 0, 0), E_FAIL);
    EXPECT_EQ(unbound->SendNVPacket(packet.data(), 0, 0), E_FAIL);
    EXPECT_EQ(unbound->GetNVItem(1, 0, data.data(), nullptr), E_FAIL);
    EXPECT_EQ(unbound->SendSPC(nullptr, nullptr, 0), E_FAIL);
    auto stream = streamWith(is683AList(40));
    EXPECT_EQ(unbound->SendPRL(0, stream.Get()), E_FAIL);
    EXPECT_EQ(unbound->SendDialingPlan(stream.Get()), E_FAIL);
}

TEST_F(ServiceProgrammingTest, GetNvItemMapsTheStatus)
{
    // Status 0 gives S_OK and copies the data. Statuses 5, 6 and 8 give S_FALSE when a status
    // pointer is passed, while 5 without one is E_FAIL. Statuses 7 and 0x0100 are E_FAIL. Only
    // S_OK touches the output buffer.
    const struct {
        std::uint16_t status;
        bool withStatus;
        HRESULT hr;
        std::size_t replySize;
    } cases[] = {
        {0, true, S_OK, 133},
        {0, false, S_OK, 133},
        {5, true, S_FALSE, 133},
        {6, true, S_FALSE, 133},
        {8, true, S_FALSE, 133},
        {5, false, E_FAIL, 133},
        {7, true, E_FAIL, 133},
        {0x0100, true, E_FAIL, 133},
        // A reply too short to carry its status says nothing.
        {0, true, E_FAIL, 40},
    };
    Bytes data(128);
    std::iota(data.begin(), data.end(), std::uint8_t{7});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status * 10 + c.withStatus);
        port->script = [&](const Bytes& request, enEventCat) {
            Bytes reply = nvReply(request, c.status, data);
            reply.resize(c.replySize);
            return answer(reply);
        };
        Bytes out(128, 0xEE);
        SHORT status = -1;
        EXPECT_EQ(sp()->GetNVItem(32, 1, out.data(), c.withStatus ? &status : nullptr), c.hr);
        EXPECT_EQ(out, c.hr == S_OK ? data : Bytes(128, 0xEE));
        // The status is reported whenever the reply is long enough to hold it, even when the call
        // fails.
        if (c.withStatus && c.replySize == 133) {
            EXPECT_EQ(status, static_cast<SHORT>(c.status));
        }
        // Synchronous with a 2000 ms time-out, with the index (1) in byte 3.
        EXPECT_EQ(port->requests().back().timeout, 2000u);
        EXPECT_EQ(port->requests().back().bytes[3], 1);
    }
    // A silent phone's time-out comes back unchanged.
    port->script = [](const Bytes&, enEventCat) { return Reply{}; };
    Bytes out(128);
    EXPECT_EQ(sp()->GetNVItem(32, 1, out.data(), nullptr), ORVEL_E_TIMEOUT);
}

TEST_F(ServiceProgrammingTest, SpcIsJudgedByCommandAndFlag)
{
    // The request is 0x41 and six code characters (the seventh of "1234567" is dropped). A reply
    // of 0x41 with flag 1 accepts. Any other flag, or none, rejects. 0x42 means bad mode, and
    // anything else is E_FAIL. Tunnelling puts 0x6F 0 0 0 before the request and expects the same
    // prefix in the reply.
    const struct {
        const char* name;
        bool tunnel;
        Bytes reply;
        HRESULT hr;
    } cases[] = {
        {"accepted", false, {0x41, 1}, S_OK},
        {"accepted, longer", false, {0x41, 1, 0, 0, 0}, S_OK},
        {"rejected", false, {0x41, 0}, ORVEL_E_SPC_REJECTED},
        {"flag missing", false, {0x41}, ORVEL_E_SPC_REJECTED},
        {"bad mode", false, {0x42}, ORVEL_E_SPC_BAD_MODE},
        {"refused request", false, {0x13, 0x41, '1', '2', '3', '4', '5', '6'}, E_FAIL},
        {"bad length", false, {0x15, 0x41}, E_FAIL},
        {"empty", false, {}, E_FAIL},
        {"tunnelled accepted", true, {0x6F, 0, 0, 0, 0x41, 1}, S_OK},
        {"tunnelled rejected", true, {0x6F, 0, 0, 0, 0x41, 2}, ORVEL_E_SPC_REJECTED},
        {"tunnelled bad mode", true, {0x6F, 0, 0, 0, 0x42}, ORVEL_E_SPC_BAD_MODE},
        {"tunnelled without prefix", true, {0x41, 1}, E_FAIL},
        {"tunnelled refusal", true, {0x6F, 0, 0, 0, 0x13, 0x41, '1'}, E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        port->clear();
        port->script = [&](const Bytes&, enEventCat) { return answer(c.reply); };
        EXPECT_EQ(sp()->SendSPC(nullptr, com::Bstr("1234567").get(), c.tunnel), c.hr);
        Bytes expected{0x41, '1', '2', '3', '4', '5', '6'};
        if (c.tunnel) {
            expected.insert(expected.begin(), {0x6F, 0, 0, 0});
        }
        ASSERT_EQ(port->requests().size(), 1u);
        EXPECT_EQ(port->requests()[0].bytes, expected);
        EXPECT_EQ(port->requests()[0].timeout, 2000u);
    }
    // A short code is zero-filled, an absent one six zeros.
    port->clear();
    // "12" goes out padded with four zero bytes, and a null code as six zeros.
    port->script = [](const Bytes&, enEventCat) { return answer({0x41, 1}); };
    EXPECT_EQ(sp()->SendSPC(nullptr, com::Bstr("12").get(), 0), S_OK);
    EXPECT_EQ(sp()->SendSPC(nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(port->sent(), (std::vector<Bytes>{{0x41, '1', '2', 0, 0, 0, 0}, {0x41, 0, 0, 0, 0, 0, 0}}));
}

TEST_F(ServiceProgrammingTest, TransfersRefuseWhatIsNoStreamBeforeAnyRequest)
{
    // The module itself answers IUnknown but not IStream.
    IUnknown* notAStream = static_cast<IOrvelPhoneModule*>(module.Get());
    const struct {
        const char* member;
        std::function<HRESULT(IUnknown*)> call;
    } members[] = {
        {"RequestPRL", [&](IUnknown* stream) { return sp()->RequestPRL(0, stream); }},
        {"SendPRL", [&](IUnknown* stream) { return sp()->SendPRL(0, stream); }},
        {"RequestDialingPlan", [&](IUnknown* stream) { return sp()->RequestDialingPlan(stream); }},
        {"SendDialingPlan", [&](IUnknown* stream) { return sp()->SendDialingPlan(stream); }},
    };
    for (const auto& m : members) {
        SCOPED_TRACE(m.member);
        port->clear();
        EXPECT_EQ(m.call(nullptr), E_POINTER);
        EXPECT_EQ(m.call(notAStream), E_NOINTERFACE);
        EXPECT_TRUE(port->requests().empty());
    }
}

TEST_F(ServiceProgrammingTest, ProbeFindsTheListFormat)
{
    // The feature mask decides between IS-683-A and Compact, and a reply too short to reach byte
    // 24 counts as Compact. A refused query (0x13 0x51) is followed by a version query, where
    // models 12 and 32 give Compact and 40 gives None: two requests.
    const struct {
        Bytes feature;
        std::uint8_t model;
        PhonePrlFormat format;
        std::size_t requests;
    } cases[] = {
        {featureReply(true), 0, PhonePrlFormat::Is683A, 1},
        {featureReply(false), 0, PhonePrlFormat::Compact, 1},
        {{0x51, 0, 0}, 0, PhonePrlFormat::Compact, 1},
        {{0x13, 0x51}, 12, PhonePrlFormat::Compact, 2},
        {{0x13, 0x51}, 32, PhonePrlFormat::Compact, 2},
        {{0x13, 0x51}, 40, PhonePrlFormat::None, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.model));
        port->clear();
        port->script = [&](const Bytes& request, enEventCat) {
            return answer(request[0] == kFeature ? c.feature : versionReply(c.model, "dir"));
        };
        PhonePrlFormat format{};
        EXPECT_EQ(module->ProbePrlFormat(format), S_OK);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(port->requests().size(), c.requests);
    }
    // Model 40 without a feature query: no list request at all.
    port->clear();
    // The script from the last row, model 40, still answers here.
    auto stream = streamWith({});
    EXPECT_EQ(sp()->RequestPRL(0, stream.Get()), ORVEL_S_PRL_NOT_SUPPORTED);
    EXPECT_EQ(sp()->SendPRL(0, streamWith(is683AList(40)).Get()), ORVEL_S_PRL_NOT_SUPPORTED);
    EXPECT_TRUE(sentOf(0x49).empty());
    EXPECT_TRUE(sentOf(0x48).empty());
    // A probe that gets no answer fails the transfer.
    port->script = [](const Bytes&, enEventCat) { return Reply{}; };
    EXPECT_EQ(sp()->RequestPRL(0, stream.Get()), E_FAIL);
}

TEST_F(ServiceProgrammingTest, SendPrlGoesOutInChunksAndLeavesTheStream)
{
    // 250 bytes split into 120, 120 and 10. Each chunk is 126 bytes: 0x48, sequence, more flag,
    // the low byte of the first argument (0x0101 gives 0x01), the bit count little-endian (120 * 8
    // = 960), then the data from byte 6.
    const Bytes list = is683AList(250);
    prlPhone(true, {prlWriteReply(0), prlWriteReply(0), prlWriteReply(1, 0)});
    auto stream = streamWith(list);
    EXPECT_EQ(sp()->SendPRL(0x0101, stream.Get()), S_OK);
    const auto chunks = sentOf(0x48);
    ASSERT_EQ(chunks.size(), 3u);
    const std::size_t sizes[] = {120, 120, 10};
    Bytes sent;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(chunks[i].size(), 126u);
        EXPECT_EQ(chunks[i][1], i);
        EXPECT_EQ(chunks[i][2], i < 2 ? 1 : 0);
        EXPECT_EQ(chunks[i][3], 0x01);
        EXPECT_EQ(chunks[i][4] | (chunks[i][5] << 8), sizes[i] * 8);
        sent.insert(sent.end(), chunks[i].begin() + 6, chunks[i].begin() + 6 + static_cast<std::ptrdiff_t>(sizes[i]));
    }
    EXPECT_EQ(sent, list);
    // The caller's stream still holds the list afterwards.
    EXPECT_EQ(contents(stream.Get()), list);
}

TEST_F(ServiceProgrammingTest, SendPrlOutcomes)
{
    // Write status 0 moves on to the next chunk and 2 asks for the same chunk again; three tries
    // per chunk. 3 rejects, 1 ends the list and hands over the NV status (0, 6 and 8 count as
    // stored, 5 and 7 do not), and any other status is E_FAIL. Status 1 before the last chunk is
    // "done early"; no 1 after the last chunk is "incomplete".
    const Bytes ok = prlWriteReply(0);
    const struct {
        const char* name;
        std::vector<Bytes> replies;
        HRESULT hr;
        std::vector<std::uint8_t> sequences; // of the chunks sent
    } cases[] = {
        {"three resends", {prlWriteReply(2)}, ORVEL_E_PRL_TOO_MANY_TRIES, {0, 0, 0}},
        {"resend then on", {ok, prlWriteReply(2), ok, prlWriteReply(1, 0)}, S_OK, {0, 1, 1, 2}},
        {"rejected", {ok, prlWriteReply(3)}, ORVEL_E_PRL_REJECTED, {0, 1}},
        {"unknown list status", {prlWriteReply(4)}, E_FAIL, {0}},
        {"unsupported", {{0x13, 0x48}}, ORVEL_S_PRL_NOT_SUPPORTED, {0}},
        {"stray replies resend the same chunk", {ok, {0x26}, {0x49, 0, 0, 0}, ok, prlWriteReply(1, 0)}, S_OK,
            {0, 1, 1, 1, 2}},
        {"stray replies use up the tries", {{0x26}}, ORVEL_E_PRL_TOO_MANY_TRIES, {0, 0, 0}},
        {"done early", {ok, prlWriteReply(1, 0)}, ORVEL_E_PRL_DONE_EARLY, {0, 1}},
        {"incomplete", {ok, ok, ok}, ORVEL_E_PRL_INCOMPLETE, {0, 1, 2}},
        {"stored, status 6", {ok, ok, prlWriteReply(1, 6)}, S_OK, {0, 1, 2}},
        {"stored, status 8", {ok, ok, prlWriteReply(1, 8)}, S_OK, {0, 1, 2}},
        {"not stored, status 5", {ok, ok, prlWriteReply(1, 5)}, E_FAIL, {0, 1, 2}},
        {"not stored, status 7", {ok, ok, prlWriteReply(1, 7)}, E_FAIL, {0, 1, 2}},
    };
    const Bytes list = is683AList(250);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        port->clear();
        prlPhone(true, c.replies);
        EXPECT_EQ(sp()->SendPRL(0, streamWith(list).Get()), c.hr);
        std::vector<std::uint8_t> sequences;
        for (const auto& chunk : sentOf(0x48)) {
            sequences.push_back(chunk[1]);
            // Each chunk's first ten data bytes match the list at its sequence times 120.
            EXPECT_EQ(Bytes(chunk.begin() + 6, chunk.begin() + 16),
                Bytes(list.begin() + chunk[1] * 120, list.begin() + chunk[1] * 120 + 10));
        }
        EXPECT_EQ(sequences, c.sequences);
    }
    port->clear();
    // Only the probe is answered, so the first chunk meets the port's time-out.
    port->script = [](const Bytes& request, enEventCat) {
        return request[0] == kFeature ? answer(featureReply(true)) : Reply{};
    };
    EXPECT_EQ(sp()->SendPRL(0, streamWith(list).Get()), ORVEL_E_PRL_NO_REPLY);
}

TEST_F(ServiceProgrammingTest, SendPrlConvertsAPrivateCopy)
{
    const Bytes compact = compactList();
    // The file form of a Compact list: a 0x01 byte, then the list's bit count little-endian, then
    // the list itself.
    Bytes file{0x01, static_cast<std::uint8_t>(compact.size() * 8),
        static_cast<std::uint8_t>((compact.size() * 8) >> 8)};
    file.insert(file.end(), compact.begin(), compact.end());
    ASSERT_EQ(prl::analysePrlFile(file).format, prl::PrlFormat::Compact);

    // To an IS-683-A phone: the converted list goes out, the file stays.
    prlPhone(true, {prlWriteReply(1, 0)});
    auto stream = streamWith(file);
    EXPECT_EQ(sp()->SendPRL(0, stream.Get()), S_OK);
    EXPECT_EQ(contents(stream.Get()), file);
    const auto chunks = sentOf(0x48);
    ASSERT_EQ(chunks.size(), 1u);
    // The list's length comes from the chunk's bit count divided by 8.
    const std::size_t length = (chunks[0][4] | (chunks[0][5] << 8)) / 8;
    const Bytes sent(chunks[0].begin() + 6, chunks[0].begin() + 6 + static_cast<std::ptrdiff_t>(length));
    const auto info = prl::analysePrlFile(sent);
    EXPECT_EQ(info.format, prl::PrlFormat::Is683A);
    EXPECT_EQ(info.length, sent.size());

    // Not a roaming list at all, or one too long for any phone.
    const struct {
        const char* name;
        Bytes file;
    } invalid[] = {{"garbage", Bytes(40, 0xFF)}, {"empty", {}}, {"too long", Bytes(prl::kMaxPrlFile + 1, 0)}};
    for (const auto& c : invalid) {
        SCOPED_TRACE(c.name);
        port->clear();
        EXPECT_EQ(sp()->SendPRL(0, streamWith(c.file).Get()), ORVEL_E_PRL_INVALID_FILE);
        EXPECT_TRUE(sentOf(0x48).empty());
    }
}

TEST_F(ServiceProgrammingTest, RequestPrlReadsTheListInChunks)
{
    const Bytes list = is683AList(250);
    // The more flag is set while bytes remain: sequence 2 starts at 240, carries 10 bytes and has
    // the flag clear.
    auto chunkOf = [&](std::uint8_t sequence) {
        const std::size_t offset = sequence * 120u;
        const std::size_t size = std::min<std::size_t>(120, list.size() - offset);
        return prlReadReply(sequence, offset + size < list.size(),
            Bytes(list.begin() + static_cast<std::ptrdiff_t>(offset),
                list.begin() + static_cast<std::ptrdiff_t>(offset + size)));
    };
    // Any failure must leave these bytes in the stream, so the stream is written only once the
    // whole list has come.
    const Bytes before{9, 9, 9};
    const struct {
        const char* name;
        std::function<Bytes(std::uint8_t, int)> reply; // by sequence asked and turn
        HRESULT hr;
        Bytes stream;
    } cases[] = {
        {"whole list", [&](std::uint8_t s, int) { return chunkOf(s); }, S_OK, list},
        {"one out of step", [&](std::uint8_t s, int turn) { return chunkOf(turn == 1 ? 0 : s); }, S_OK, list},
        {"three out of step", [&](std::uint8_t s, int turn) { return chunkOf(turn >= 1 ? 0 : s); },
            ORVEL_E_PRL_READ_FAILED, before},
        {"unsupported",
            [](std::uint8_t, int) {
                // A refused read (0x13) means the phone has no roaming-list support.
                return Bytes{0x13, 0x49, 0, 0};
            },
            ORVEL_S_PRL_NOT_SUPPORTED, before},
        {"other command", [](std::uint8_t, int) { return Bytes{0x26}; }, ORVEL_E_PRL_READ_FAILED, before},
        {"no list", [](std::uint8_t, int) { return prlReadReply(0, false, {}, 1, 5); }, ORVEL_S_PRL_NOT_SUPPORTED,
            before},
        {"complete with an error", [](std::uint8_t, int) { return prlReadReply(0, false, {}, 3, 1); },
            ORVEL_E_PRL_READ_FAILED, before},
        {"unknown list status", [](std::uint8_t, int) { return prlReadReply(0, false, {}, 4); },
            ORVEL_E_PRL_READ_FAILED, before},
        {"bit count past the reply",
            [](std::uint8_t, int) { return prlReadReply(0, false, Bytes(10, 1), 0, 0, 121 * 8); },
            ORVEL_E_PRL_READ_FAILED, before},
        {"short reply",
            [](std::uint8_t, int) {
                // Six bytes cannot hold the bit count at bytes 6 and 7.
                return Bytes{0x49, 0, 0, 0, 0, 0};
            },
            ORVEL_E_PRL_READ_FAILED, before},
        // A phone that never says the list ended: the read stops once the
        // list would be longer than any roaming list (a 16-bit size).
        {"more chunks than any list holds", [](std::uint8_t s, int) { return prlReadReply(s, true, Bytes(120, 3)); },
            ORVEL_E_PRL_READ_FAILED, before},
        {"last chunk cut short",
            [](std::uint8_t, int) {
                // The count claims 10 bytes, but the reply is cut to 12 bytes, 4 of them data.
                Bytes reply = prlReadReply(0, false, Bytes(10, 1));
                reply.resize(12);
                return reply;
            },
            ORVEL_E_PRL_READ_FAILED, before},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int turn = 0;
        port->clear();
        port->script = [&](const Bytes& request, enEventCat) {
            if (request[0] == kFeature) {
                return answer(featureReply(true));
            }
            // Every read request is three bytes: 0x49, the sequence asked for, and the low byte of
            // 0x0201.
            EXPECT_EQ(request.size(), 3u);
            EXPECT_EQ(request[2], 1);
            return answer(c.reply(request[1], turn++));
        };
        auto stream = streamWith(before);
        EXPECT_EQ(sp()->RequestPRL(0x0201, stream.Get()), c.hr);
        EXPECT_EQ(contents(stream.Get()), c.stream);
    }
}

// A phone keeping NV items 234 to 236 in a map; writes land in it.
class DialingPlanTest : public ServiceProgrammingTest {
protected:
    void SetUp() override
    {
        ServiceProgrammingTest::SetUp();
        port->script = [this](const Bytes& request, enEventCat) {
            // Key is item * 1000, plus the index for item 236, so item 236 with index 2 is 236002.
            // Only the low item byte is compared, which is enough for 234 to 236. A write keeps
            // bytes 3 to 130 and answers with writeStatus; reading a missing item answers status
            // 5.
            const int key = (request[1] | (request[2] << 8)) * 1000 + (request[1] == 236 ? request[3] : 0);
            if (request[0] == 0x27) {
                items[key] = Bytes(request.begin() + 3, request.begin() + 131);
                return answer(nvReply(request, writeStatus));
            }
            const auto found = items.find(key);
            return answer(found == items.end() ? nvReply(request, 5) : nvReply(request, 0, found->second));
        };
    }
    void plan(std::uint8_t count)
    {
        // Item 234 holds ten bytes, 235 the entry count, and each entry 16 bytes with its index
        // first. The trailing 0xEE marks bytes the file does not carry.
        items[234000] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xEE};
        items[235000] = {count, 0xEE};
        for (std::uint8_t i = 0; i < count; ++i) {
            Bytes entry(16);
            entry[0] = i;
            for (std::uint8_t j = 1; j < 16; ++j) {
                entry[j] = static_cast<std::uint8_t>(0x80 + i * 16 + j);
            }
            entry.push_back(0xEE);
            items[236000 + i] = entry;
        }
    }
    std::map<int, Bytes> items;
    std::uint16_t writeStatus = 0;
};

TEST_F(DialingPlanTest, ThreeEntriesMakeA72ByteFileThatGoesBack)
{
    plan(3);
    auto stream = streamWith(Bytes(100, 0x55));
    ASSERT_EQ(sp()->RequestDialingPlan(stream.Get()), S_OK);
    const Bytes file = contents(stream.Get());
    // 72 = a 14-byte head, ten bytes plus the count (11), three entries of 15 bytes (the index
    // byte is dropped), and a 2-byte checksum.
    ASSERT_EQ(file.size(), 72u);
    const Bytes head{'D', 'P', ' ', 't', 'a', 'b', 'l', 'e', '\r', '\n', 0x1A, 0x00, 0x01, 0x00};
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 14), head);
    EXPECT_EQ(Bytes(file.begin() + 14, file.begin() + 25), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 3}));
    // Entry 0's second byte, 0x80 + 1, and 15 bytes on, entry 1's, 0x80 + 16 + 1.
    EXPECT_EQ(file[25], 0x81);
    EXPECT_EQ(file[25 + 15], 0x91);
    // The checksum is the sum of bytes 0 to 69, kept to 16 bits and stored big-endian in bytes 70
    // and 71.
    const unsigned sum = std::accumulate(file.begin(), file.end() - 2, 0u) & 0xFFFF;
    EXPECT_EQ(file[70], sum >> 8);
    EXPECT_EQ(file[71], sum & 0xFF);

    // Written back to an empty phone, the items come back as they were
    // (the rest of their data zero).
    const auto original = items;
    items.clear();
    port->clear();
    ASSERT_EQ(sp()->SendDialingPlan(stream.Get()), S_OK);
    // Written back as five items: 234, 235 and 236 with indexes 0 to 2. Each keeps its meaningful
    // bytes, the byte after them is zero, and each entry's index byte is rebuilt from its
    // position.
    ASSERT_EQ(items.size(), 5u);
    for (const auto& [key, data] : items) {
        SCOPED_TRACE(key);
        const Bytes& before = original.at(key);
        const std::size_t kept = key == 234000 ? 10 : key == 235000 ? 1 : 16;
        EXPECT_EQ(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(kept)),
            Bytes(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(kept)));
        EXPECT_EQ(data[kept], 0);
    }
    for (const auto& request : port->requests()) {
        // Dialing-plan requests use a 3000 ms time-out.
        EXPECT_EQ(request.timeout, 3000u);
    }

    // Any changed byte before the checksum, a wrong version or a cut file:
    // refused before anything is written.
    for (std::size_t at = 0; at < 70; ++at) {
        Bytes bad = file;
        // One flipped bit breaks the header or the checksum, and nothing may be written.
        bad[at] ^= 0x01;
        port->clear();
        EXPECT_EQ(sp()->SendDialingPlan(streamWith(bad).Get()), ORVEL_E_DIALPLAN_INVALID_FILE) << at;
        EXPECT_TRUE(port->requests().empty()) << at;
    }
    Bytes version2 = file;
    // Version 2, with the checksum raised by the same 1 so that only the version is wrong.
    version2[12] = 2;
    version2[71] = static_cast<std::uint8_t>(version2[71] + 1);
    const Bytes cut(file.begin(), file.end() - 1);
    Bytes noNul = file;
    noNul.resize(13);
    noNul.insert(noNul.end(), 40, 'a');
    for (const auto& bad : {version2, cut, noNul, Bytes{}}) {
        port->clear();
        EXPECT_EQ(sp()->SendDialingPlan(streamWith(bad).Get()), ORVEL_E_DIALPLAN_INVALID_FILE);
        EXPECT_TRUE(port->requests().empty());
    }
    // An NV status of 7 on the writes fails the whole transfer.
    writeStatus = 7;
    EXPECT_EQ(sp()->SendDialingPlan(streamWith(file).Get()), ORVEL_E_DIALPLAN_WRITE_FAILED);
}

TEST_F(DialingPlanTest, ReadFailuresLeaveTheStream)
{
    // Every failure leaves the stream unchanged. Entries 3 to 125 are filled so that only the
    // change made in each row matters; a count of 126 fails outright with E_FAIL.
    const struct {
        const char* name;
        std::function<void(std::map<int, Bytes>&)> change;
        HRESULT hr;
    } cases[] = {
        {"no entries", [](auto& items) { items[235000] = {0}; }, ORVEL_S_DIALPLAN_NOT_SUPPORTED},
        {"no header item", [](auto& items) { items.erase(234000); }, ORVEL_S_DIALPLAN_NOT_SUPPORTED},
        {"first entry missing", [](auto& items) { items.erase(236000); }, ORVEL_E_DIALPLAN_READ_FAILED},
        {"later entry missing", [](auto& items) { items.erase(236002); }, ORVEL_S_DIALPLAN_NOT_SUPPORTED},
        {"count past the largest index", [](auto& items) { items[235000] = {126}; }, E_FAIL},
    };
    const Bytes before{1, 2, 3};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        items.clear();
        plan(3);
        for (std::uint8_t i = 3; i < 126; ++i) {
            items[236000 + i] = Bytes(16, i);
        }
        c.change(items);
        auto stream = streamWith(before);
        EXPECT_EQ(sp()->RequestDialingPlan(stream.Get()), c.hr);
        EXPECT_EQ(contents(stream.Get()), before);
    }
    // A silent phone turns the read into ORVEL_E_DIALPLAN_NO_REPLY.
    port->script = [](const Bytes&, enEventCat) { return Reply{}; };
    EXPECT_EQ(sp()->RequestDialingPlan(streamWith(before).Get()), ORVEL_E_DIALPLAN_NO_REPLY);
}

} // namespace
} // namespace vemo::phone::test
