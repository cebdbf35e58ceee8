// The request builders and reply parsers against layouts packed by Python's
// struct module, and the parsers on replies cut short.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/byte_io.h"
#include "protocol/diag_commands.h"
#include "protocol/efs2.h"
#include "protocol/nv.h"
#include "protocol/streaming.h"

namespace vemo::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes of each Python struct.pack expression, from one python3 run;
// nothing when python3 cannot be run.
std::optional<std::vector<Bytes>> python(const std::vector<std::string>& expressions)
{
    std::string script = "import struct\n";
    for (const std::string& expression : expressions) {
        script += "print((" + expression + ").hex())\n";
    }
    const std::string command = "python3 -c '" + script + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::vector<Bytes> out(1);
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c == '\n') {
            out.emplace_back();
        } else {
            const int d = std::fgetc(pipe);
            out.back().push_back(static_cast<std::uint8_t>(std::stoi(std::string{char(c), char(d)}, nullptr, 16)));
        }
    }
    out.pop_back();
    if (pclose(pipe) != 0 || out.size() != expressions.size()) {
        return std::nullopt;
    }
    return out;
}

Bytes built(bool (*build)(ByteWriter&))
{
    streaming::Packet packet{};
    ByteWriter out(packet);
    EXPECT_TRUE(build(out));
    return Bytes(out.written().begin(), out.written().end());
}

TEST(ProtocolLayouts, RequestsMatchPythonStruct)
{
    struct Case {
        const char* name;
        bool (*build)(ByteWriter&);
        const char* python;
    };
    const Case cases[] = {
        {"hello", [](ByteWriter& out) { return streaming::hello(out, 0x04, 2, 3); },
            "struct.pack(\"<B32sBBB\", 1, b\"DREL fast download protocol host\", 3, 2, 5)"},
        {"read", [](ByteWriter& out) { return streaming::read(out, 0x12345678, 0xABCD); },
            "struct.pack(\"<BIH\", 3, 0x12345678, 0xABCD)"},
        {"stream write",
            [](ByteWriter& out) {
                const std::uint8_t data[] = {9, 8, 7};
                return streaming::write(out, streaming::kStreamWrite, 0x80000020, data);
            },
            "struct.pack(\"<BI3s\", 7, 0x80000020, bytes([9, 8, 7]))"},
        {"multi-image open",
            [](ByteWriter& out) {
                const std::uint8_t data[] = {1, 2};
                return streaming::table(out, streaming::kOpenMultiImage, 4, data);
            },
            "struct.pack(\"<BB2s\", 0x1B, 4, bytes([1, 2]))"},
        {"hash", [](ByteWriter& out) { return streaming::codeAndByte(out, streaming::kHash, 6); },
            "struct.pack(\"<BB\", 0x23, 6)"},
        {"efs2 open header", [](ByteWriter& out) { return efs2::header(out, efs2::kOpen).u32(0x241).ok(); },
            "struct.pack(\"<BBHI\", 0x4B, 0x13, 2, 0x241)"},
    };
    std::vector<std::string> expressions;
    for (const Case& c : cases) {
        expressions.push_back(c.python);
    }
    const auto expected = python(expressions);
    if (!expected) {
        GTEST_SKIP() << "python3 cannot be run here, so its struct module cannot check the layouts";
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(built(cases[i].build), (*expected)[i]) << cases[i].name;
    }
}

TEST(ProtocolLayouts, NvRequestAndReplyMatchPythonStruct)
{
    const std::uint8_t data[] = {0xDE, 0xAD};
    const nv::Packet packet = nv::request(DIAG_NV_WRITE_F, 550, data);
    const auto expected = python({"struct.pack(\"<BH128sH\", 0x27, 550, bytes([0xDE, 0xAD]), 0)"});
    if (!expected) {
        GTEST_SKIP() << "python3 cannot be run here, so its struct module cannot check the layouts";
    }
    EXPECT_EQ(Bytes(packet.begin(), packet.end()), expected->front());

    Bytes reply = expected->front();
    reply[nv::kStatus] = 5;
    const auto parsed = nv::parseReply(reply, DIAG_NV_WRITE_F);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->item, 550);
    EXPECT_EQ(parsed->status, 5);
    EXPECT_EQ(parsed->data.size(), nv::kDataSize);
    EXPECT_EQ(parsed->data[1], 0xAD);
    EXPECT_FALSE(nv::parseReply(reply, DIAG_NV_READ_F)) << "answers another command";
    EXPECT_FALSE(nv::parseReply(std::span(reply).first(nv::kPacketSize - 1), DIAG_NV_WRITE_F)) << "one byte short";
}

TEST(ProtocolLayouts, NvRecordBuilderAndViewMatchPythonStruct)
{
    // A copy of a cut record, its item replaced, data longer than the
    // record holds and a status in both bytes.
    const std::uint8_t cut[] = {DIAG_NV_READ_F, 0x34};
    std::vector<std::uint8_t> data(200);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i);
    }
    const nv::RecordBuilder record =
        nv::RecordBuilder::from(cut).command(DIAG_NV_WRITE_F).item(0xBEEF).data(data).status(0x0107);
    const auto expected = python({"struct.pack(\"<BH128sH\", 0x27, 0xBEEF, bytes(range(128)), 0x0107)",
        "struct.pack(\"<BH128sH\", 0x26, 0x34, b\"\", 0)"});
    if (!expected) {
        GTEST_SKIP() << "python3 cannot be run here, so its struct module cannot check the layouts";
    }
    EXPECT_EQ(Bytes(record.packet().begin(), record.packet().end()), (*expected)[0]);
    const nv::Packet copy = nv::RecordBuilder::from(cut).packet();
    EXPECT_EQ(Bytes(copy.begin(), copy.end()), (*expected)[1]) << "a short copy is zero-filled";

    Bytes longer = (*expected)[0];
    longer.push_back(0xAA); // bytes past the record are not part of it
    const auto view = nv::RecordView::of(longer);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->command(), DIAG_NV_WRITE_F);
    EXPECT_EQ(view->item(), 0xBEEF);
    EXPECT_EQ(view->status(), 0x0107);
    EXPECT_EQ(view->data()[127], 127);
    EXPECT_EQ(view->bytes().size(), nv::kPacketSize);
    EXPECT_FALSE(nv::RecordView::of(std::span(longer).first(nv::kPacketSize - 1))) << "one byte short";
}

// A dialing plan of 255 entries sums past 16 bits: the sum wraps.
TEST(ProtocolLayouts, DialPlanSumWrapsAtSixteenBits)
{
    EXPECT_EQ(nv::dialPlanSum({}), 0);
    const Bytes full(300, 0xFF); // 76500 = 0x12AD4
    EXPECT_EQ(nv::dialPlanSum(full), 0x2AD4);
}

TEST(ProtocolLayouts, BuildersRefuseWhatTheProtocolCannotCarry)
{
    streaming::Packet packet{};
    const Bytes tooLong(streaming::kMaxWriteData + 1, 0);
    ByteWriter write(packet);
    EXPECT_FALSE(streaming::write(write, streaming::kSimpleWrite, 0, tooLong));
    EXPECT_EQ(write.size(), 0u);
    ByteWriter table(packet);
    EXPECT_FALSE(streaming::table(table, streaming::kPartitionTable, 0, std::span(tooLong).first(513)));
    EXPECT_EQ(table.size(), 0u);
    // The largest write fills the packet exactly.
    ByteWriter full(packet);
    EXPECT_TRUE(streaming::write(full, streaming::kStreamWrite, 0, std::span(tooLong).first(streaming::kMaxWriteData)));
    EXPECT_EQ(full.size(), streaming::kMaxPacket);
}

Bytes helloReply(std::uint8_t nameLength, std::uint16_t sectors, std::size_t sectorBytes, bool withFeatures)
{
    Bytes reply;
    ByteWriter out(reply);
    out.u8(streaming::kHelloReply).chars(streaming::kTargetText).u8(4).u8(3).u32(0x400).u32(0x1000);
    out.u8(nameLength).chars(std::string(nameLength, 'N')).u16(10).u16(sectors).fill(0x11, sectorBytes);
    if (withFeatures) {
        out.u8(streaming::kFeatureNoZeroOut);
    }
    return reply;
}

TEST(ProtocolLayouts, HelloReplyIsReadWhenWholeAndRefusedWhenCut)
{
    streaming::Hello hello;
    ASSERT_EQ(streaming::parseHello(helloReply(3, 2, 8, true), hello), streaming::HelloParse::ok);
    EXPECT_EQ(hello.version, 4);
    EXPECT_EQ(hello.compatibleVersion, 3);
    EXPECT_EQ(hello.blockSize, 0x400u);
    EXPECT_EQ(hello.flashBase, 0x1000u);
    EXPECT_EQ(hello.deviceName, "NNN");
    EXPECT_EQ(hello.windowSize, 10);
    EXPECT_EQ(hello.sectorSizes, (std::vector<std::uint32_t>{0x11111111, 0x11111111}));
    EXPECT_EQ(hello.featureMask, streaming::kFeatureNoZeroOut);

    const Bytes whole = helloReply(3, 2, 8, false);
    for (std::size_t size = 0; size < whole.size(); ++size) {
        streaming::Hello cut;
        EXPECT_NE(streaming::parseHello(std::span(whole).first(size), cut), streaming::HelloParse::ok) << size;
    }
    Bytes foreign = whole;
    foreign[32] = 'x';
    EXPECT_EQ(streaming::parseHello(foreign, hello), streaming::HelloParse::badMagic);
    // A sector count far beyond the reply.
    EXPECT_EQ(streaming::parseHello(helloReply(0, 0xFFFF, 8, false), hello), streaming::HelloParse::malformed);
}

TEST(ProtocolLayouts, ShortRepliesParseToNothing)
{
    const Bytes ack = {streaming::kStreamWriteReply, 0x20, 0x00, 0x00, 0x80};
    EXPECT_EQ(streaming::writeAddress(ack), 0x80000020u);
    EXPECT_FALSE(streaming::writeAddress(std::span(ack).first(4)));

    const Bytes error = {streaming::kError, 19, 0, 0, 0, 'b', 'a', 'd'};
    const auto report = streaming::parseError(error);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->code, 19u);
    EXPECT_EQ(streaming::printable(report->text, 79), "bad");
    EXPECT_FALSE(streaming::parseError(std::span(error).first(4)));

    EXPECT_EQ(streaming::replyStatus(Bytes{streaming::kOpenMultiImageReply, 7}), 7u);
    EXPECT_EQ(streaming::replyStatus(Bytes{streaming::kOpenMultiImageReply}), streaming::kNoStatus);

    Bytes hash(streaming::kHashReplySize, 0);
    ByteWriter(hash.data(), hash.size()).u8(streaming::kHashReply).u8(2).u8(1).u16(0x0304).fill(0xAB, 20).u32(9);
    const auto parsed = streaming::parseHash(hash);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->partition, 2);
    EXPECT_EQ(parsed->page, 0x0304);
    EXPECT_EQ(parsed->hash[19], 0xAB);
    EXPECT_EQ(parsed->attributes, 9u);
    EXPECT_FALSE(streaming::parseHash(std::span(hash).first(28)));
}

} // namespace
} // namespace vemo::protocol
