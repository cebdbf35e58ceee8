/*
 * Unit tests of the AHDLC codec: the CRC against its check value and against crcmod run under an
 * outside Python, frame encoding byte for byte and at the size limit, the stream deframer across
 * split feeds, flags, escapes and overflow, a random round trip from encoder to deframer, and
 * in-place decoding. The helpers turn codec calls into byte vectors and hex text that the
 * expectations compare. runPython writes the packets to a temporary folder, runs a script over
 * them and reads back one word per packet, so the script's output must keep the packets' order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ahdlc/ahdlc.h"

namespace vemo::ahdlc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Frames and their cut marks in two parallel vectors: entry i of one belongs to entry i of the
// other.
struct Collected {
    std::vector<Bytes> frames;
    std::vector<bool> cut;
};

// Copies each frame out of the sink's span, which is valid only during the callback. The deframer
// is taken by reference so that partial frames and the escape state carry over between calls, as
// the split-feed tests need.
Collected deframe(Deframer& deframer, const Bytes& stream)
{
    Collected collected;
    deframer.feed(stream, [&](std::span<const std::uint8_t> frame, bool cut) {
        collected.frames.emplace_back(frame.begin(), frame.end());
        collected.cut.push_back(cut);
    });
    return collected;
}

// Encodes into a kMaxFrame buffer and then shrinks it to the returned length. On refusal the
// expectation fails and an empty vector comes back.
Bytes frameOf(const Bytes& packet, bool leading = false)
{
    Bytes out(kMaxFrame);
    const auto size = encodeFrame(packet, leading, out);
    EXPECT_TRUE(size.has_value());
    out.resize(size.value_or(0));
    return out;
}

// Two lowercase hex digits per byte, the same text Python's bytes.hex() prints, so the encoder
// test can compare strings directly.
std::string hexOf(const Bytes& bytes)
{
    std::string text;
    for (auto byte : bytes) {
        // Two digits plus the terminating NUL.
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        text += hex;
    }
    return text;
}

// Runs `script` under the test's Python with a file of the packets in hex,
// one a line, as its argument; the words it prints, in order.
std::vector<std::string> runPython(const char* python, const std::string& script, const std::vector<Bytes>& packets)
{
    // The process id keeps test processes that run at the same time out of each other's folders.
    const auto folder = std::filesystem::temp_directory_path() / ("vemo_crc_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    {
        std::ofstream input(folder / "packets.hex");
        for (const auto& packet : packets) {
            input << hexOf(packet) << '\n';
        }
        std::ofstream(folder / "script.py") << script;
    }
    const std::string command = std::string(python) + " " + (folder / "script.py").string() + " "
        + (folder / "packets.hex").string();
    std::vector<std::string> words;
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (pipe != nullptr) {
        // A frame in hex is the longest word: 2 * kMaxFrame = 8196 characters.
        char word[8201];
        // Reads one whitespace-separated word of at most 8200 characters, which leaves the last
        // byte of the 8201-byte buffer for the terminator.
        while (std::fscanf(pipe, "%8200s", word) == 1) {
            words.emplace_back(word);
        }
        // pclose returns the shell's exit status, so a script that fails, for example because
        // crcmod cannot be imported, is reported here as well as by the short word list.
        EXPECT_EQ(::pclose(pipe), 0);
    }
    std::filesystem::remove_all(folder);
    return words;
}

TEST(AhdlcCrcTest, CheckValueAndResidueOfTheDigitsOneToNine)
{
    const Bytes digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc16(digits), 0x906E);
    Bytes withCrc = digits;
    // The CRC is appended low byte first, 0x6E then 0x90, as encodeFrame does. Because of the
    // final complement, the CRC over data plus CRC comes to kCrcResidue rather than to zero.
    withCrc.push_back(0x6E);
    withCrc.push_back(0x90);
    EXPECT_EQ(crc16(withCrc), kCrcResidue);
    EXPECT_TRUE(crcIsGood(withCrc));
    // Flipping a single bit of the data must move the CRC away from the residue.
    withCrc[3] ^= 1;
    EXPECT_FALSE(crcIsGood(withCrc));
}

// An outside implementation decides: Debian's crcmod, predefined "x-25".
TEST(AhdlcCrcTest, AgreesWithCrcmodOnRandomPackets)
{
    const char* python = std::getenv("VEMO_TEST_PYTHON");
    if (python == nullptr) {
        GTEST_SKIP() << "VEMO_TEST_PYTHON is not set (run under CTest)";
    }
    std::mt19937 random(4711);
    std::vector<Bytes> packets;
    for (int i = 0; i < 300; ++i) {
        // Lengths across every remainder of the eight-byte slices, and long ones.
        const std::size_t length = i < 40 ? static_cast<std::size_t>(i) : random() % (kMaxPacket + 1);
        Bytes packet(length);
        for (auto& byte : packet) {
            byte = static_cast<std::uint8_t>(random());
        }
        packets.push_back(std::move(packet));
    }
    const auto expected = runPython(python,
        "import crcmod.predefined, sys\n"
        "f = crcmod.predefined.mkCrcFun('x-25')\n"
        "for line in open(sys.argv[1]):\n"
        "    print(f(bytes.fromhex(line.strip())))\n",
        packets);
    // One printed number per input line is expected. A different count means the script broke, and
    // comparing by index would pair the wrong packets.
    ASSERT_EQ(expected.size(), packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
        // crcmod's CRC function returns an integer that print writes in decimal, so the comparison
        // is made on decimal text.
        EXPECT_EQ(std::to_string(crc16(packets[i])), expected[i])
            << "packet " << i << " of " << packets[i].size() << " bytes";
    }
}

TEST(AhdlcEncodeTest, ReservedBytesAreStuffedAndTheFrameClosed)
{
    const Bytes packet = {0x00, 0x7E, 0x7D, 0x01};
    const std::uint16_t crc = crc16(packet);
    // 0x7E becomes 7D 5E and 0x7D becomes 7D 5D, each XOR 0x20. The CRC bytes depend on the data,
    // so the loop applies the same rule to them.
    Bytes expected = {0x00, 0x7D, 0x5E, 0x7D, 0x5D, 0x01};
    for (std::uint8_t byte : {static_cast<std::uint8_t>(crc & 0xFF), static_cast<std::uint8_t>(crc >> 8)}) {
        if (byte == 0x7E || byte == 0x7D) {
            expected.push_back(0x7D);
            expected.push_back(byte ^ 0x20);
        } else {
            expected.push_back(byte);
        }
    }
    expected.push_back(0x7E);
    EXPECT_EQ(frameOf(packet), expected);
    // With a leading flag the frame is the same bytes behind one extra 0x7E.
    expected.insert(expected.begin(), 0x7E);
    EXPECT_EQ(frameOf(packet, true), expected);
}

TEST(AhdlcEncodeTest, LargestPacketFitsAndOneMoreIsRefused)
{
    // Contents chosen so that the CRC needs no stuffing either.
    const auto reserved = [](std::uint8_t byte) { return byte == 0x7E || byte == 0x7D; };
    Bytes largest(kMaxPacket, 0x11);
    // Bumps the last byte until neither CRC byte is 0x7D or 0x7E. With no escapes, the frame is
    // exactly 4093 + 2 CRC bytes + 1 flag = 4096 bytes long.
    while (reserved(crc16(largest) & 0xFF) || reserved(crc16(largest) >> 8)) {
        ++largest.back();
    }
    Bytes out(kMaxFrame);
    EXPECT_EQ(encodeFrame(largest, false, out), std::optional<std::size_t>(4096));
    // One byte past kMaxPacket must be refused, even though its unstuffed body of 4094 + 2 = 4096
    // bytes does not pass kMaxBody.
    EXPECT_EQ(encodeFrame(Bytes(kMaxPacket + 1, 0x11), false, out), std::nullopt);
    // A packet that fits by length but not once stuffed.
    EXPECT_EQ(encodeFrame(Bytes(2100, 0x7E), false, out), std::nullopt);
    EXPECT_EQ(encodeFrame(Bytes(10, 0x11), false, std::span(out).first(100)), std::nullopt);
}

// Whole frames against an outside encoder (crcmod's "x-25" and plain
// stuffing in Python): a reserved byte at every place of the eight-byte
// words the encoder scans, every tail length, and bodies that end exactly
// at the limit or one byte past it.
TEST(AhdlcEncodeTest, FramesMatchAnOutsideEncoderByteForByte)
{
    const char* python = std::getenv("VEMO_TEST_PYTHON");
    if (python == nullptr) {
        GTEST_SKIP() << "VEMO_TEST_PYTHON is not set (run under CTest)";
    }
    std::mt19937 random(1662);
    std::vector<Bytes> packets;
    for (std::size_t length = 0; length <= 24; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            // For each length from 0 to 24 there is one packet per position, with a reserved byte
            // at that position (a flag at even positions, an escape at odd ones) among 0x5E bytes,
            // plus one packet of 0x7F with nothing to stuff. 0x5E is the byte that 0x7E turns into
            // behind its escape.
            Bytes packet(length, 0x5E);
            packet[at] = at % 2 == 0 ? kFlag : kEscape;
            packets.push_back(std::move(packet));
        }
        packets.emplace_back(length, 0x7F);
    }
    for (int i = 0; i < 40; ++i) {
        Bytes packet(random() % (kMaxPacket + 1));
        for (auto& byte : packet) {
            // About one byte in sixteen is 0x7D or 0x7E.
            byte = random() % 16 == 0 ? static_cast<std::uint8_t>(0x7D + random() % 2)
                                      : static_cast<std::uint8_t>(random());
        }
        packets.push_back(std::move(packet));
    }
    // 1020 stuffed bytes (before or after the plain ones) and plain ones up
    // to either side of the limit, the CRC's own stuffing included.
    for (std::size_t plain = 2048; plain <= 2058; ++plain) {
        // 1020 flags stuff to 2040 bytes. With 2048 to 2058 plain bytes and two CRC bytes, the
        // body runs from 4090 to 4100 bytes, plus any CRC escapes, so the cases straddle the 4096
        // limit. For example, 2054 plain bytes give exactly 4096 when the CRC needs no stuffing.
        Bytes packet(1020, kFlag);
        packet.resize(1020 + plain, 0x11);
        packets.push_back(packet);
        // The same bytes with the flags moved to the end, so the stuffing comes last.
        std::rotate(packet.begin(), packet.begin() + 1020, packet.end());
        packets.push_back(std::move(packet));
    }
    const auto expected = runPython(python,
        "import crcmod.predefined, sys\n"
        "f = crcmod.predefined.mkCrcFun('x-25')\n"
        "def stuff(data):\n"
        "    return b''.join(bytes([0x7D, b ^ 0x20]) if b in (0x7D, 0x7E) else bytes([b]) for b in data)\n"
        "for line in open(sys.argv[1]):\n"
        "    packet = bytes.fromhex(line.strip())\n"
        "    body = stuff(packet + f(packet).to_bytes(2, 'little'))\n"
        "    print((body + b'\\x7e').hex() if len(body) <= 4096 else 'refused')\n",
        packets);
    ASSERT_EQ(expected.size(), packets.size());
    Bytes out(kMaxFrame);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const auto size = encodeFrame(packets[i], false, out);
        // A refused packet yields the same word "refused" that the script prints when the body is
        // longer than 4096.
        const std::string got = size ? hexOf(Bytes(out.begin(), out.begin() + static_cast<long>(*size))) : "refused";
        EXPECT_EQ(got, expected[i]) << "packet " << i << " of " << packets[i].size() << " bytes";
    }
}

TEST(AhdlcDeframerTest, LeadingAndDoubledFlagsYieldNothing)
{
    Deframer deframer;
    // Runs of flags with nothing between them yield no frame. Only the three bytes between the
    // second flag and the third become a frame.
    const auto collected = deframe(deframer, {0x7E, 0x7E, 0x00, 0x41, 0x42, 0x7E, 0x7E});
    ASSERT_EQ(collected.frames.size(), 1u);
    EXPECT_EQ(collected.frames[0], (Bytes{0x00, 0x41, 0x42}));
    EXPECT_FALSE(collected.cut[0]);
}

TEST(AhdlcDeframerTest, FramesSplitAcrossFeedsIncludingAnEscapeArriveOnce)
{
    Deframer deframer;
    EXPECT_TRUE(deframe(deframer, {0x01, 0x02, 0x7D}).frames.empty());
    // The pending escape is held as state, not stored, so only 01 02 count as pending.
    EXPECT_EQ(deframer.pending(), 2u);
    // 5E completes the held escape as 0x7E. The first flag closes 01 02 7E 03, and the second
    // closes the one-byte frame 04.
    const auto collected = deframe(deframer, {0x5E, 0x03, 0x7E, 0x04, 0x7E});
    ASSERT_EQ(collected.frames.size(), 2u);
    EXPECT_EQ(collected.frames[0], (Bytes{0x01, 0x02, 0x7E, 0x03}));
    EXPECT_EQ(collected.frames[1], (Bytes{0x04}));
}

TEST(AhdlcDeframerTest, EscapeStateSurvivesAFlagAndResetDropsThePartialFrame)
{
    Deframer deframer;
    // The flag after 7D still closes the frame {01}, but the escape stays armed, so the 0x61 that
    // follows becomes 0x41.
    auto collected = deframe(deframer, {0x01, 0x7D, 0x7E, 0x61, 0x7E});
    ASSERT_EQ(collected.frames.size(), 2u);
    EXPECT_EQ(collected.frames[1], (Bytes{0x41}));
    deframe(deframer, {0x09, 0x09, 0x7D});
    // Clears both the pending 09 09 and the armed escape, so 0x61 arrives unchanged.
    deframer.reset();
    collected = deframe(deframer, {0x61, 0x7E});
    ASSERT_EQ(collected.frames.size(), 1u);
    EXPECT_EQ(collected.frames[0], (Bytes{0x61}));
}

TEST(AhdlcDeframerTest, The4097thByteCutsTheFrameAndIsDropped)
{
    Deframer deframer;
    // 4096 bytes of 0x33 fill the frame. The next byte, 0x44, finds no room: the full frame is
    // handed over marked cut and 0x44 is dropped. 0x55 then starts a new frame that the flag
    // closes.
    Bytes stream(kMaxBody + 1, 0x33);
    stream.back() = 0x44;
    stream.push_back(0x55);
    stream.push_back(0x7E);
    const auto collected = deframe(deframer, stream);
    ASSERT_EQ(collected.frames.size(), 2u);
    EXPECT_EQ(collected.frames[0].size(), kMaxBody);
    EXPECT_TRUE(collected.cut[0]);
    EXPECT_EQ(collected.frames[1], (Bytes{0x55}));
    EXPECT_FALSE(collected.cut[1]);
}

TEST(AhdlcRoundTripTest, RandomPacketsSurviveFramingInRandomPieces)
{
    std::mt19937 random(99);
    std::vector<Bytes> packets;
    Bytes stream;
    for (int i = 0; i < 200; ++i) {
        Bytes packet(1 + random() % 600);
        for (auto& byte : packet) {
            // Plenty of reserved values.
            byte = (random() % 4 == 0) ? static_cast<std::uint8_t>(0x7D + random() % 2)
                                       : static_cast<std::uint8_t>(random());
        }
        // Every third frame gets a leading flag, which meets the previous frame's closing flag and
        // so yields no empty frame.
        const Bytes frame = frameOf(packet, i % 3 == 0);
        stream.insert(stream.end(), frame.begin(), frame.end());
        packets.push_back(std::move(packet));
    }
    Deframer deframer;
    std::vector<Bytes> got;
    for (std::size_t at = 0; at < stream.size();) {
        // Pieces of 1 to 700 bytes split frames, and escape pairs, at arbitrary places.
        const std::size_t piece = std::min<std::size_t>(1 + random() % 700, stream.size() - at);
        deframer.feed(std::span(stream).subspan(at, piece), [&](std::span<const std::uint8_t> frame, bool cut) {
            EXPECT_FALSE(cut);
            EXPECT_TRUE(crcIsGood(frame));
            // Drops the two CRC bytes so the result can be compared with the original packet.
            got.emplace_back(frame.begin(), frame.end() - 2);
        });
        at += piece;
    }
    EXPECT_EQ(got, packets);
}

TEST(AhdlcDecodeTest, DecodesInPlaceAndRejectsBrokenFrames)
{
    // A packet with both reserved values exercises the in-place unescaping, with and without a
    // leading flag.
    const Bytes packet = {0x4B, 0x7E, 0x7D, 0x00, 0x10};
    for (bool leading : {false, true}) {
        Bytes frame = frameOf(packet, leading);
        std::size_t size = 0;
        ASSERT_EQ(decodeFrame(frame, size), DecodeStatus::Ok);
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + static_cast<long>(size)), packet);
    }
    Bytes corrupted = frameOf(packet);
    corrupted[0] ^= 0x01;
    // size starts at 99 so that the expectation below shows a failed decode sets it to 0.
    std::size_t size = 99;
    EXPECT_EQ(decodeFrame(corrupted, size), DecodeStatus::BadCrc);
    EXPECT_EQ(size, 0u);
    Bytes open = frameOf(packet);
    // Without its last byte, the frame no longer ends in the flag.
    open.pop_back();
    EXPECT_EQ(decodeFrame(open, size), DecodeStatus::NoClosingFlag);
    // An escape followed only by the flag passes the closing-flag check and then fails the CRC.
    Bytes tiny = {0x7D, 0x7E};
    EXPECT_EQ(decodeFrame(tiny, size), DecodeStatus::BadCrc);
}

} // namespace
} // namespace vemo::ahdlc
