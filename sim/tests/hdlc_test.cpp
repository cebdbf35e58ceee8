/*
 * Tests the HDLC-style framing: the CRC against its standard check value and against crcmod, the
 * encoder's byte stuffing and closing flag, and how the decoder handles frames that are split,
 * joined, corrupt, short or overlong, plus a handler that stops it early. decodeAll gathers every
 * frame the decoder reports, so each decoder test compares whole streams.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "sim/hdlc_crc.h"
#include "sim/hdlc_decoder.h"
#include "sim/hdlc_encoder.h"

namespace vemo::sim {
namespace {

TEST(HdlcCrcTest, StandardCheckValueAndResidue)
{
    const ByteView digits = view("123456789");
    // 0x906E is the CRC-16/X-25 check value for "123456789". Appending it low byte first gives a
    // frame whose CRC is the fixed residue, the check a receiver can make.
    EXPECT_EQ(hdlcCrc(digits), 0x906E);
    Bytes withCrc(digits.begin(), digits.end());
    withCrc.push_back(0x6E);
    withCrc.push_back(0x90);
    EXPECT_EQ(hdlcCrc(withCrc), kHdlcCrcResidue);
}

// An outside implementation (python3-crcmod's CRC-16/X-25) must agree on
// random packets of many lengths.
TEST(HdlcCrcTest, AgreesWithCrcmod)
{
    // Names the Python interpreter to run; without it the test is skipped rather than failed.
    const char* python = std::getenv("VEMO_TEST_PYTHON");
    if (!python) {
        GTEST_SKIP() << "VEMO_TEST_PYTHON is not set (run under CTest)";
    }
    // A fixed seed makes the same 64 packets every run; lengths run from 0 to 299, so the empty
    // packet may appear.
    std::mt19937 random(7);
    std::vector<Bytes> packets;
    std::string input;
    for (int i = 0; i < 64; ++i) {
        Bytes packet(static_cast<std::size_t>(random() % 300));
        for (auto& byte : packet) {
            byte = static_cast<std::uint8_t>(random());
        }
        input += toHex(packet) + "\n";
        packets.push_back(std::move(packet));
    }
    const std::string script = "import sys, crcmod.predefined\n"
                               "f = crcmod.predefined.mkCrcFun('x-25')\n"
                               "for line in open(sys.argv[1]):\n"
                               "    print('%04X' % f(bytes.fromhex(line.strip())))\n";
    // mkstemp replaces the X's with a unique name and opens the file; the script prints one
    // four-digit hex CRC per hex line it reads.
    char inputPath[] = "/tmp/vemo-crc-XXXXXX";
    const int fd = mkstemp(inputPath);
    ASSERT_GE(fd, 0);
    FILE* file = fdopen(fd, "w");
    std::fputs(input.c_str(), file);
    std::fclose(file);
    const std::string command = std::string(python) + " -c \"" + script + "\" " + inputPath;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[32];
    std::size_t index = 0;
    // Results are matched to packets by line order. The count check after the loop catches a
    // script that printed too few lines, and a nonzero pclose status catches a failed script.
    while (std::fgets(line, sizeof line, pipe) && index < packets.size()) {
        EXPECT_EQ(std::strtoul(line, nullptr, 16), hdlcCrc(packets[index])) << "packet " << index;
        ++index;
    }
    EXPECT_EQ(pclose(pipe), 0);
    std::remove(inputPath);
    EXPECT_EQ(index, packets.size());
}

TEST(HdlcEncoderTest, StuffsReservedBytesAndClosesWithAFlag)
{
    // Both reserved bytes appear: each becomes 0x7D followed by the byte XOR 0x20, so 0x7E turns
    // into 0x5E and 0x7D into 0x5D. The CRC goes low byte first and is stuffed the same way.
    const Bytes packet{0x00, 0x7E, 0x7D, 0x01};
    const std::uint16_t crc = hdlcCrc(packet);
    Bytes expected{0x00, 0x7D, 0x5E, 0x7D, 0x5D, 0x01};
    for (const std::uint8_t byte : {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)}) {
        if (byte == 0x7E || byte == 0x7D) {
            expected.push_back(0x7D);
            expected.push_back(byte ^ 0x20);
        } else {
            expected.push_back(byte);
        }
    }
    expected.push_back(0x7E);
    EXPECT_EQ(encodeFrame(packet), expected);

    Bytes leading = expected;
    leading.insert(leading.begin(), 0x7E);
    // leadingFlag only adds one 0x7E before the frame.
    EXPECT_EQ(encodeFrame(packet, {.leadingFlag = true}), leading);
}

// Parallel vectors, one entry per reported frame, in the order the decoder reported them.
struct Collected {
    std::vector<Bytes> packets;
    std::vector<bool> crcOk;
    std::vector<bool> overlong;
};

Collected decodeAll(HdlcDecoder& decoder, const std::vector<Bytes>& chunks)
{
    Collected collected;
    for (const Bytes& chunk : chunks) {
        decoder.push(chunk, [&](const DecodedFrame& frame) {
            collected.packets.emplace_back(frame.packet.begin(), frame.packet.end());
            collected.crcOk.push_back(frame.crcOk);
            collected.overlong.push_back(frame.overlong);
            // Returning true tells the decoder to keep going through the chunk.
            return true;
        });
    }
    return collected;
}

TEST(HdlcDecoderTest, RoundTripsSplitAndJoinedFramesWithOrWithoutLeadingFlags)
{
    const Bytes first{0x7B, 0x7E, 0x7D, 0x00, 0xFF};
    const Bytes second{0x26, 0x00, 0x00};
    Bytes stream = encodeFrame(first, {.leadingFlag = true});
    appendFrame(stream, second);
    stream.insert(stream.begin(), {0x7E, 0x7E}); // doubled resync flags yield nothing
    // Every cut point, including empty first or second halves, must yield the same two packets;
    // the doubled leading flags must yield no empty frames.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        HdlcDecoder decoder;
        const Collected collected = decodeAll(decoder,
            {Bytes(stream.begin(), stream.begin() + cut), Bytes(stream.begin() + cut, stream.end())});
        ASSERT_EQ(collected.packets.size(), 2u) << "cut at " << cut;
        EXPECT_EQ(collected.packets[0], first);
        EXPECT_EQ(collected.packets[1], second);
        EXPECT_TRUE(collected.crcOk[0] && collected.crcOk[1]);
    }
}

TEST(HdlcDecoderTest, ReportsBadCrcShortAndOverlongFrames)
{
    // Limit of 64: the first frame has a corrupt CRC, {0x05} is too short and comes out empty with
    // a bad CRC, the 100-byte frame is marked overlong, and the final good frame shows the decoder
    // recovering.
    HdlcDecoder decoder(64);
    Bytes stream = encodeFrame(Bytes{0x01, 0x02}, {.corruptCrc = true});
    stream.insert(stream.end(), {0x05, 0x7E}); // too short to carry a CRC
    stream.insert(stream.end(), 100, 0x11); // over the limit
    stream.push_back(0x7E);
    appendFrame(stream, Bytes{0x00}); // the decoder recovers
    const Collected collected = decodeAll(decoder, {stream});
    ASSERT_EQ(collected.packets.size(), 4u);
    EXPECT_FALSE(collected.crcOk[0]);
    EXPECT_FALSE(collected.crcOk[1]);
    EXPECT_TRUE(collected.packets[1].empty());
    EXPECT_TRUE(collected.overlong[2]);
    EXPECT_FALSE(collected.crcOk[2]);
    EXPECT_TRUE(collected.crcOk[3]);
    EXPECT_EQ(collected.packets[3], Bytes{0x00});
}

TEST(HdlcDecoderTest, StopsWhereTheHandlerSaysAndResetDropsAPartialFrame)
{
    HdlcDecoder decoder;
    Bytes stream = encodeFrame(Bytes{0x3A});
    const std::size_t firstEnd = stream.size();
    stream.insert(stream.end(), {'A', 'T'});
    // A handler that returns false stops the decoder after the first frame; push returns the bytes
    // consumed, so the 'A','T' after it stay unread.
    EXPECT_EQ(decoder.push(stream, [](const DecodedFrame&) { return false; }), firstEnd);

    // Bytes with no closing flag leave the decoder in a frame; reset drops them, so the next frame
    // decodes alone instead of being joined to 0x01, 0x02.
    decoder.push(Bytes{0x01, 0x02}, [](const DecodedFrame&) { return true; });
    EXPECT_TRUE(decoder.midFrame());
    decoder.reset();
    const Collected collected = decodeAll(decoder, {encodeFrame(Bytes{0x0C})});
    ASSERT_EQ(collected.packets.size(), 1u);
    EXPECT_EQ(collected.packets[0], Bytes{0x0C});
}

} // namespace
} // namespace vemo::sim
