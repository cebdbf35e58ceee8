/*
 * Exercises the simulated phone's flashing path end to end: SHA-1 itself, the Kelb boot loader
 * reached from diagnostic mode, the streaming programmer started by a go, the fault knobs set
 * through control lines, FlashStore's folder persistence and paced line timing. FlashPhoneTest
 * drives an EngineTest fixture whose ask, send, advance and collect feed frames in and read
 * replies out, while a ControlInterpreter bound to the same engine sets knobs between requests.
 * Programmer requests are only answered after startProgrammer has entered the boot loader and sent
 * the go. Knobs stay set until "flash-fault clear", so the case tables depend on running in order.
 */
#include <filesystem>
#include <fstream>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

#include "sim/control_interpreter.h"
#include "sim/sha1.h"
#include "sim/tests/engine_fixture.h"
#include "sim/tests/flash_requests.h"

namespace vemo::sim {
namespace {

using namespace std::chrono_literals;
using testing::EngineTest;
using testing::operator+;
using namespace testing;

// Every flash test starts from this configuration: a flashable phone whose reboot takes 500 ms,
// the delay ResetRepliesThenRebootsOrStaysOff measures with its 499 ms and 1 ms steps.
PhoneConfig flashable()
{
    PhoneConfig config;
    config.flashable = true;
    config.rebootTime = 500ms;
    return config;
}

// Checks the one-shot sha1 on standard vectors, including the empty input, then the incremental
// Sha1 on a long input.
TEST(Sha1Test, StandardVectorsAndPiecewiseUpdates)
{
    EXPECT_EQ(lowerHex(sha1(view("abc")).data(), 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(lowerHex(sha1({}).data(), 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(lowerHex(sha1(view("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")).data(), 20),
        "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // A million 'a' in uneven pieces.
    Sha1 hash;
    // 1000000 = 1003 × 997 + 9, so the last update carries 9 bytes and most updates end partway
    // through a 64-byte block, which tests the buffering carried between calls.
    const Bytes piece(997, 'a');
    std::size_t left = 1000000;
    while (left > 0) {
        const std::size_t n = std::min(left, piece.size());
        hash.update(ByteView(piece.data(), n));
        left -= n;
    }
    EXPECT_EQ(lowerHex(hash.finish().data(), 20), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

class FlashPhoneTest : public EngineTest {
protected:
    // Defaults to the flashable configuration, but a derived fixture may pass its own.
    explicit FlashPhoneTest(PhoneConfig config = flashable())
        : EngineTest(std::move(config))
    {
    }

    // Diagnostic → boot loader → a programmer in RAM → the streaming programmer.
    void startProgrammer()
    {
        // A failed ASSERT here returns only from this helper, not from the calling test, so
        // callers go on against a phone in the wrong mode.
        ASSERT_EQ(ask({0x3A}), Bytes{0x3A});
        ASSERT_EQ(engine_.mode(), PhoneMode::Download);
        // The 16 bytes written at 0x00800000 stand for the programmer; the go's two 16-bit halves,
        // 0x0080 and 0x0000, join to that same address, which
        // GoStartsTheProgrammerAtTheGivenAddress reads back.
        ASSERT_EQ(ask(kelbWrite32(0x00800000, Bytes(16, 0x11))), Bytes{0x02});
        ASSERT_EQ(ask(kelbGo(0x0080, 0x0000)), Bytes{0x02});
        ASSERT_EQ(engine_.mode(), PhoneMode::Programmer);
        // A first reply byte of 0x02 marks the hello as accepted.
        const Bytes hello = ask(streamingHello());
        ASSERT_FALSE(hello.empty());
        ASSERT_EQ(hello[0], 0x02);
    }

    // Returns the interpreter's text reply, "OK\n" or an "ERR ..." line, which the tests compare
    // exactly.
    std::string control(const std::string& line) { return interpreter_.execute(line); }

    // Declared after the base class, so engine_ already exists when the interpreter binds to it.
    ControlInterpreter interpreter_{engine_};
};

TEST_F(FlashPhoneTest, KelbBootLoaderAnswersItsRequests)
{
    ASSERT_EQ(ask({0x3A}), Bytes{0x3A});
    struct Case {
        const char* name;
        Bytes request;
        Bytes reply;
    };
    // All cases run in order on one phone in download mode. A refusal is 0x03, 0 and a reason
    // byte; this table shows 2 for a malformed length, 4 for a write over the largest size and 6
    // for an unknown request.
    const Case cases[] = {
        {"nop", {0x06}, {0x02}},
        {"parameters: version 5, max write 1024 big-endian", {0x07}, {0x08, 5, 0, 0x04, 0x00, 0x5E, 0, 0}},
        {"write 24-bit", kelbWrite(0x123456, {0xAA, 0xBB}), {0x02}},
        {"write 32-bit", kelbWrite32(0x12345678, {1, 2, 3}), {0x02}},
        {"write length past the packet", Bytes{0x01, 0, 0, 0, 0, 4, 1}, {0x03, 0, 2}},
        {"write header cut short", Bytes{0x0F, 0, 0}, {0x03, 0, 2}},
        {"write over the largest size", kelbWrite32(0, Bytes(1025, 0)), {0x03, 0, 4}},
        {"erase", {0x04, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00}, {0x02}},
        {"erase of the wrong size", {0x04, 0x01}, {0x03, 0, 2}},
        {"go of the wrong size", {0x05, 0x00}, {0x03, 0, 2}},
        {"unknown request", {0x0C}, {0x03, 0, 6}},
        // After the switch the phone no longer answers as a diagnostic phone.
        {"diagnostic loopback", {0x7B, 0, 1, 2}, {0x03, 0, 6}},
        {"diagnostic version", {0x00}, {0x03, 0, 6}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ask(c.request), c.reply) << c.name;
    }
    engine_.withPhone([](PhoneState& phone) {
        // Only two bytes were written at 0x123456, so the third byte read back shows RAM that was
        // never written reads as 0.
        EXPECT_EQ(phone.flash.store.readRam(0x123456, 3), (Bytes{0xAA, 0xBB, 0x00}));
        EXPECT_EQ(phone.flash.store.readRam(0x12345678, 3), (Bytes{1, 2, 3}));
    });
    // No case here, not even the diagnostic requests, moves the phone out of download mode.
    EXPECT_EQ(engine_.mode(), PhoneMode::Download);
}

TEST_F(FlashPhoneTest, KelbParametersAndNakKnobs)
{
    ASSERT_EQ(ask({0x3A}), Bytes{0x3A});
    ASSERT_EQ(control("flash-fault kelb-version 4"), "OK\n");
    ASSERT_EQ(control("flash-fault kelb-max-write 512"), "OK\n");
    // Version 4 shows in the second byte, and the 512 limit shows big-endian as 0x02, 0x00; a
    // 513-byte write then gets reason 4.
    EXPECT_EQ(ask({0x07}), (Bytes{0x08, 4, 0, 0x02, 0x00, 0x5E, 0, 0}));
    EXPECT_EQ(ask(kelbWrite(0, Bytes(513, 0))), (Bytes{0x03, 0, 4}));

    // NAK reason 5 once, then the same write succeeds.
    ASSERT_EQ(control("flash-fault nak 5"), "OK\n");
    // Without a times value the NAK fires once, so the retry of the same write succeeds.
    EXPECT_EQ(ask(kelbWrite(0x100, {1})), (Bytes{0x03, 0x00, 0x05}));
    EXPECT_EQ(ask(kelbWrite(0x100, {1})), Bytes{0x02});
    // For ever: writes and erases, never the nop.
    ASSERT_EQ(control("flash-fault nak 9 times=-1"), "OK\n");
    // With times=-1 the count never runs out: twenty writes in a row are all refused.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(ask(kelbWrite(0x100, {1})), (Bytes{0x03, 0x00, 0x09}));
    }
    // Erases are refused with the same reason, while the nop below is never touched by the knob.
    EXPECT_EQ(ask({0x04, 0, 0, 0, 0, 0, 1}), (Bytes{0x03, 0x00, 0x09}));
    EXPECT_EQ(ask({0x06}), Bytes{0x02});
    ASSERT_EQ(control("flash-fault clear"), "OK\n");
    EXPECT_EQ(ask(kelbWrite(0x100, {1})), Bytes{0x02});
}

// The knobs that take a byte refuse more, naming themselves.
TEST_F(FlashPhoneTest, ByteKnobsRefuseValuesOver255)
{
    // For each byte knob, 256 is refused with a message naming the knob and 255 is accepted.
    for (const std::string knob :
        {"nak", "hello-version", "features", "partition-status", "open-status", "kelb-version"}) {
        EXPECT_EQ(control("flash-fault " + knob + " 256"), "ERR " + knob + " is at most 255\n");
        EXPECT_EQ(control("flash-fault " + knob + " 255"), "OK\n") << knob;
    }
}

TEST_F(FlashPhoneTest, GoStartsTheProgrammerAtTheGivenAddress)
{
    startProgrammer();
    engine_.withPhone([](PhoneState& phone) {
        ASSERT_TRUE(phone.flash.store.goAddress);
        EXPECT_EQ(*phone.flash.store.goAddress, 0x00800000u);
    });
    // The flash summary prints the go address in decimal: 0x00800000 is 8388608.
    EXPECT_NE(control("flash").find("go=8388608 ram=4096"), std::string::npos);
}

// A programmer that takes a while to start after the go hears nothing until
// then: the hellos before its start go unanswered, the first after it is.
TEST_F(FlashPhoneTest, AProgrammerStillStartingHearsNothing)
{
    // Delays the programmer's start by 5000 ms after each go.
    ASSERT_EQ(control("flash-fault programmer-start 5000"), "OK\n");
    ASSERT_EQ(ask({0x3A}), Bytes{0x3A});
    ASSERT_EQ(ask(kelbGo(0x0080, 0x0000)), Bytes{0x02});
    // send returns whatever came out, so an empty packet list means the hello went unanswered; at
    // 4999 ms it is still silent, at 5000 ms it is answered.
    EXPECT_TRUE(send(streamingHello()).packets.empty());
    advance(4999ms);
    EXPECT_TRUE(send(streamingHello()).packets.empty());
    advance(1ms);
    const Bytes hello = ask(streamingHello());
    ASSERT_FALSE(hello.empty());
    EXPECT_EQ(hello[0], 0x02);
    // It applies from each go on, until cleared.
    ASSERT_EQ(control("flash-fault clear"), "OK\n");
    // Resets the phone (reply 0x0C), and 600 s is far past the reboot time, so the phone is back
    // in diagnostic mode before download mode is entered again.
    ASSERT_EQ(ask({0x0B}), Bytes{0x0C});
    advance(600s);
    collect();
    ASSERT_EQ(ask({0x3A}), Bytes{0x3A});
    ASSERT_EQ(ask(kelbGo(0x0080, 0x0000)), Bytes{0x02});
    // With the knob cleared, a fresh go gives a programmer that answers at once.
    EXPECT_FALSE(ask(streamingHello()).empty());
}

TEST_F(FlashPhoneTest, HelloReplyAndItsKnobs)
{
    startProgrammer();
    struct Case {
        const char* name;
        std::vector<std::string> knobs;
        std::uint8_t version;
        std::uint16_t window;
        int features;
        std::uint32_t blockSize;
    };
    // Each case starts from cleared knobs, so no knob leaks into the next case. A window of 70000
    // is cut to 0xFFFF, the largest 16-bit value.
    const Case cases[] = {
        {"defaults", {}, 3, 50, 0, 1024},
        {"version 4", {"flash-fault hello-version 4"}, 4, 50, 0, 1024},
        {"window 0", {"flash-fault window 0"}, 3, 0, 0, 1024},
        {"window 80", {"flash-fault window 80"}, 3, 80, 0, 1024},
        {"window cut to 65535", {"flash-fault window 70000"}, 3, 0xFFFF, 0, 1024},
        {"no feature byte", {"flash-fault feature-byte 0"}, 3, 50, -1, 1024},
        {"no-zero-out feature", {"flash-fault features 0x02"}, 3, 50, 2, 1024},
        {"block size 4096", {"flash-fault block-size 4096"}, 3, 50, 0, 4096},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(control("flash-fault clear"), "OK\n");
        for (const auto& knob : c.knobs) {
            ASSERT_EQ(control(knob), "OK\n") << c.name;
        }
        const Bytes reply = ask(streamingHello());
        // 33 bytes covers the reply code plus the 32 bytes of text checked next.
        ASSERT_GE(reply.size(), 33u) << c.name;
        EXPECT_EQ(std::string(reply.begin() + 1, reply.begin() + 33), "DREL fast download protocol targ") << c.name;
        const HelloFields hello = parseHello(reply);
        EXPECT_EQ(hello.version, c.version) << c.name;
        EXPECT_EQ(hello.compatible, 2) << c.name;
        EXPECT_EQ(hello.blockSize, c.blockSize) << c.name;
        EXPECT_EQ(hello.flashBase, 0u) << c.name;
        EXPECT_EQ(hello.flashId, "VEMOSIM NAND 64M") << c.name;
        EXPECT_EQ(hello.window, c.window) << c.name;
        EXPECT_EQ(hello.sectors, std::vector<std::uint32_t>(64, 0x20000)) << c.name;
        // A featureMask of -1 is how parseHello reports a hello with no feature byte, as the "no
        // feature byte" case expects.
        EXPECT_EQ(hello.featureMask, c.features) << c.name;
    }
    // A hello without the host's text is refused.
    Bytes bad = streamingHello();
    // Corrupting the first byte of the host's text makes the hello fail; the refusal is 0x0D
    // followed by a 32-bit code, little-endian, so its first byte is 7.
    bad[1] = 'X';
    const Bytes refused = ask(bad);
    ASSERT_GE(refused.size(), 5u);
    EXPECT_EQ(refused[0], 0x0D);
    EXPECT_EQ(refused[1], 7);
}

TEST_F(FlashPhoneTest, ProgrammerRequestsAndErrorKnobs)
{
    startProgrammer();
    struct Case {
        const char* name;
        std::string knob; // a control line first, or none
        Bytes request;
        Bytes reply;
    };
    // A programmer error reply is 0x0D, a little-endian 32-bit code, then text, matching the
    // failure rows below.
    const Bytes error19 = Bytes{0x0D} + le32(19) + textBytes("simulated failure");
    const Bytes error20 = Bytes{0x0D} + le32(20) + textBytes("simulated failure");
    // Order matters here. "error 20 command=17" lets the nop through and fires on the next 0x17
    // request. "open-status 4 mode=7" affects only mode 7. The "clear" row resets every knob
    // before the later rows. Each success reply is the request code plus one.
    const Case cases[] = {
        {"nop", "", {0x09}, {0x0A}},
        {"open", "", {0x13, 0x01}, {0x14}},
        {"close", "", {0x15}, {0x16}},
        {"security mode", "", {0x17, 0x01}, {0x18}},
        {"security mode refused with 19", "flash-fault error 19", {0x17, 0x01}, error19},
        {"security mode refused with 20 (only that request)", "flash-fault error 20 command=17", {0x09}, {0x0A}},
        {"  the knob still waits for it", "", {0x17, 0x00}, error20},
        {"partition table", "", {0x19, 0x00, 0xAA, 0xBB}, {0x1A, 0x00}},
        {"partition table status 1", "flash-fault partition-status 1", {0x19, 0x00, 0xAA}, {0x1A, 0x01}},
        {"partition table status 3", "flash-fault partition-status 3", {0x19, 0x01, 0xAA}, {0x1A, 0x03}},
        {"multi-image open of the OTP loader, protected", "flash-fault open-status 4 mode=7", {0x1B, 7}, {0x1C, 0x04}},
        {"  other modes open", "", {0x1B, 1}, {0x1C, 0x00}},
        {"multi-image open of an unknown mode", "flash-fault clear", {0x1B, 0x63},
            Bytes{0x0D} + le32(8) + textBytes("Unknown image mode")},
        {"unlock", "", Bytes{0x0F} + Bytes(8, 0), {0x10}},
        {"read past the flash", "", readRequest(0x00800000 - 4, 8),
            Bytes{0x0D} + le32(3) + textBytes("Read outside the flash")},
        {"read over 1024 bytes", "", readRequest(0, 1025), Bytes{0x0D} + le32(4) + textBytes("Read too long")},
        {"short write", "", {0x07, 0x00, 0x00}, Bytes{0x0D} + le32(2) + textBytes("Write packet too short")},
        {"short read", "", {0x03, 0x00, 0x00, 0x00, 0x00, 0x00},
            Bytes{0x0D} + le32(2) + textBytes("Read packet too short")},
        {"short open", "", {0x13}, Bytes{0x0D} + le32(2) + textBytes("Open packet too short")},
        {"short multi-image open", "", {0x1B}, Bytes{0x0D} + le32(2) + textBytes("Open packet too short")},
        {"short hash", "", {0x23}, Bytes{0x0D} + le32(2) + textBytes("Hash packet too short")},
        {"short security mode", "", {0x17}, Bytes{0x0D} + le32(2) + textBytes("Security mode packet too short")},
        {"short partition table", "", {0x19}, Bytes{0x0D} + le32(2) + textBytes("Partition table packet too short")},
        {"write over the block size", "", streamWrite(0, Bytes(1025, 0)),
            Bytes{0x0D} + le32(4) + textBytes("Write larger than the block size")},
        {"unknown request", "", {0x55}, Bytes{0x0D} + le32(6) + textBytes("Invalid command")},
    };
    for (const Case& c : cases) {
        if (!c.knob.empty()) {
            ASSERT_EQ(control(c.knob), "OK\n") << c.name;
        }
        EXPECT_EQ(ask(c.request), c.reply) << c.name;
    }
    // Only the first table, sent while the status was 0, is kept; the later requests answered with
    // a non-zero status leave it as it was.
    engine_.withPhone([](PhoneState& phone) { EXPECT_EQ(phone.flash.store.partitionTable(), (Bytes{0xAA, 0xBB})); });
}

TEST_F(FlashPhoneTest, MultiImageOpenKeepsHeaderAndImageInTheirHashPartitions)
{
    startProgrammer();
    const Bytes header = randomBytes(80, 1);
    const Bytes image = randomBytes(5000, 2); // not a whole number of 2048-byte pages
    // Mode 4 takes the 80-byte header with the open; the table then shows it in partition 4 and
    // the streamed image in partition 5.
    ASSERT_EQ(ask(multiImageOpen(4, header)), (Bytes{0x1C, 0x00}));
    // 5000 bytes go as blocks at 0, 1024, 2048, 3072 and 4096, the last one 904 bytes, and each is
    // acknowledged with 0x08 and its address.
    for (std::uint32_t at = 0; at < image.size(); at += 1024) {
        const Bytes block(image.begin() + at, image.begin() + std::min<std::size_t>(at + 1024, image.size()));
        ASSERT_EQ(ask(streamWrite(at, block)), Bytes{0x08} + le32(at));
    }
    ASSERT_EQ(ask({0x15}), Bytes{0x16});

    std::string skipped;
    for (const auto& [partition, bytes] : {std::pair<std::uint8_t, Bytes>{4, header}, {5, image}}) {
        const Bytes reply = ask(hashRequest(partition));
        // 29 bytes is the code, partition, status, 2-byte page size, 20-byte SHA-1 and 4 attribute
        // bytes.
        ASSERT_EQ(reply.size(), 29u);
        EXPECT_EQ(reply[0], 0x24);
        EXPECT_EQ(reply[1], partition);
        EXPECT_EQ(reply[2], 0); // holds an image
        EXPECT_EQ(reply[3] | reply[4] << 8, 2048); // page size
        EXPECT_EQ(Bytes(reply.begin() + 25, reply.end()), Bytes(4, 0)); // attributes
        // hashlibPaddedSha1 gives the expected digest for these bytes with a page size of 2048, or
        // an empty string with the reason in skipped, in which case the test is skipped.
        const std::string expected = hashlibPaddedSha1(bytes, 2048, skipped);
        if (expected.empty()) {
            GTEST_SKIP() << skipped;
        }
        EXPECT_EQ(lowerHex(reply.data() + 5, 20), expected) << "partition " << int(partition);
        EXPECT_NE(control("flash").find(
                      "partition " + std::to_string(partition) + " size=" + std::to_string(bytes.size())),
            std::string::npos);
    }
    // A partition that holds nothing says so.
    const Bytes empty = ask(hashRequest(1));
    ASSERT_EQ(empty.size(), 29u);
    EXPECT_EQ(empty[2], 1);
    // The dump shows the partition's bytes.
    EXPECT_EQ(control("flash-dump 4 offset=2 length=3"), toHex(ByteView(header).subspan(2, 3)) + "\nOK 3\n");
    EXPECT_EQ(control("flash-dump 2"), "ERR partition 2 holds nothing\n");
}

// The flash fails at the n-th image of a multi-image run: that image's
// writes get the error reply, the images before and after it are taken,
// and the knob lasts for the runs it was given.
TEST_F(FlashPhoneTest, TheFlashFailsAtTheNthImageOfARun)
{
    startProgrammer();
    const Bytes failed = Bytes{0x0D} + le32(9) + textBytes("Flash write failed");
    // One run: the hello, then an image of each mode in turn; the reply to
    // each image's first write.
    const auto run = [&](std::initializer_list<std::uint8_t> modes) {
        std::vector<Bytes> replies;
        EXPECT_EQ(ask(streamingHello())[0], 0x02);
        for (const std::uint8_t mode : modes) {
            EXPECT_EQ(ask(multiImageOpen(mode, mode == 4 ? Bytes(80, 4) : Bytes{})), (Bytes{0x1C, 0x00}));
            replies.push_back(ask(streamWrite(0, Bytes(1024, mode))));
            EXPECT_EQ(ask({0x15}), Bytes{0x16});
        }
        return replies;
    };
    const Bytes ack = Bytes{0x08} + le32(0);
    // The third image of a run fails, for two runs; images before and after it in the same run are
    // taken.
    ASSERT_EQ(control("flash-fault fail-image 3 times=2"), "OK\n");
    EXPECT_EQ(run({1, 2, 3, 4, 5}), (std::vector<Bytes>{ack, ack, failed, ack, ack}));
    engine_.withPhone([](PhoneState& phone) {
        // The failed image's write left its partition empty, while a later image of the same run
        // wrote its 1024 bytes.
        EXPECT_EQ(phone.flash.store.partition(3)->size(), 0u); // the failed image's partition holds nothing
        EXPECT_EQ(phone.flash.store.partition(7)->size(), 1024u); // the modem after it was written
    });
    // The second run uses up the count, so the third run takes every image.
    EXPECT_EQ(run({1, 2, 3}), (std::vector<Bytes>{ack, ack, failed}));
    EXPECT_EQ(run({1, 2, 3}), (std::vector<Bytes>{ack, ack, ack}));
    // times=-1 makes the first image of every run fail, whatever its mode.
    ASSERT_EQ(control("flash-fault fail-image 1 times=-1"), "OK\n");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(run({5, 1}), (std::vector<Bytes>{failed, ack})) << i;
    }
    ASSERT_EQ(control("flash-fault clear"), "OK\n");
    EXPECT_EQ(run({5}), (std::vector<Bytes>{ack}));
}

TEST_F(FlashPhoneTest, LinearWritesReadBackTheInformationBlock)
{
    startProgrammer();
    const Bytes image = randomBytes(1024, 3);
    // The zero-out, then the image without its information block, which comes last.
    ASSERT_EQ(ask(simpleWrite(32, {0, 0})), Bytes{0x06} + le32(32));
    ASSERT_EQ(ask(streamWrite(0, Bytes(image.begin(), image.begin() + 32))), Bytes{0x08} + le32(0));
    ASSERT_EQ(ask(streamWrite(64, Bytes(image.begin() + 64, image.end()))), Bytes{0x08} + le32(64));
    // A read reply is 0x04, the 4-byte address, then the data: 5 + 52 = 57 bytes. zeroed[5] is
    // address 32, set by the zero-out; zeroed[7] is address 34, just past it, still 0xFF.
    const Bytes zeroed = ask(readRequest(32, 52));
    ASSERT_EQ(zeroed.size(), 57u);
    EXPECT_EQ(zeroed[5], 0);
    EXPECT_EQ(zeroed[7], 0xFF); // never written
    ASSERT_EQ(ask(streamWrite(32, Bytes(image.begin() + 32, image.begin() + 64))), Bytes{0x08} + le32(32));
    // After the gap is filled, the 52 bytes from 32 match the image, across the gap and into the
    // later block.
    EXPECT_EQ(ask(readRequest(32, 52)), Bytes{0x04} + le32(32) + Bytes(image.begin() + 32, image.begin() + 84));
    EXPECT_NE(control("flash").find("linear size=1024 sha1=" + lowerHex(sha1(image).data(), 20)), std::string::npos);
    // Erasing forgets it.
    ASSERT_EQ(ask({0x1D}), Bytes{0x1E});
    EXPECT_EQ(ask(readRequest(32, 4)), Bytes{0x04} + le32(32) + Bytes(4, 0xFF));
}

TEST_F(FlashPhoneTest, AcknowledgementsDroppedAndReordered)
{
    startProgrammer();
    // Sends one 2-byte write per address and gathers the address from every acknowledgement that
    // came out, in the order they came.
    auto acks = [&](const std::vector<std::uint32_t>& addresses) {
        std::vector<std::uint32_t> seen;
        for (const std::uint32_t address : addresses) {
            for (const Bytes& packet : send(streamWrite(address, {1, 2})).packets) {
                EXPECT_EQ(packet.size(), 5u);
                EXPECT_EQ(packet[0], 0x08);
                seen.push_back(getU32(packet, 1));
            }
        }
        return seen;
    };
    ASSERT_EQ(control("flash-fault reorder-acks 2"), "OK\n");
    // reorder-acks 2 swaps two pairs, (0,16) and (32,48); the fifth write's acknowledgement goes
    // out in order.
    EXPECT_EQ(acks({0, 16, 32, 48, 64}), (std::vector<std::uint32_t>{16, 0, 48, 32, 64}));
    ASSERT_EQ(control("flash-fault drop-acks 2"), "OK\n");
    // drop-acks 2 loses the first two acknowledgements; the rest come through.
    EXPECT_EQ(acks({0, 16, 32, 48}), (std::vector<std::uint32_t>{32, 48}));
    // A held acknowledgement goes out before the reply to another request.
    ASSERT_EQ(control("flash-fault reorder-acks 1"), "OK\n");
    // With one pair to reorder, the acknowledgement for 80 is held waiting for a partner, and the
    // nop's reply forces it out first.
    EXPECT_TRUE(acks({80}).empty());
    const Wire wire = send({0x09});
    ASSERT_EQ(wire.packets.size(), 2u);
    EXPECT_EQ(wire.packets[0], Bytes{0x08} + le32(80));
    EXPECT_EQ(wire.packets[1], Bytes{0x0A});
}

TEST_F(FlashPhoneTest, ResetRepliesThenRebootsOrStaysOff)
{
    struct Case {
        const char* name;
        std::string knob;
        std::uint8_t reply;
        PhoneMode after;
    };
    // Every case reboots after the reply; only stay-off keeps the phone off afterwards.
    const Case cases[] = {
        {"reset", "", 12, PhoneMode::Diagnostic},
        {"reset replying 11", "flash-fault reset-reply 11", 11, PhoneMode::Diagnostic},
        {"never coming back", "flash-fault stay-off 1", 12, PhoneMode::Off},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(control("flash-fault clear"), "OK\n");
        startProgrammer();
        if (!c.knob.empty()) {
            ASSERT_EQ(control(c.knob), "OK\n");
        }
        EXPECT_EQ(ask({0x0B}), Bytes{c.reply}) << c.name;
        EXPECT_EQ(engine_.mode(), PhoneMode::Off) << c.name;
        // Silent while it reboots.
        EXPECT_TRUE(send({0x00}).packets.empty()) << c.name;
        // The phone is still off at 499 ms and due back at 500 ms; the 600 s step lets any pending
        // work finish before the mode is checked.
        advance(499ms);
        collect();
        EXPECT_EQ(engine_.mode(), PhoneMode::Off) << c.name;
        advance(1ms);
        collect();
        advance(600s);
        collect();
        EXPECT_EQ(engine_.mode(), c.after) << c.name;
        // Puts the phone back in diagnostic mode, which the next case's startProgrammer needs,
        // above all after the stay-off case.
        engine_.setMode(PhoneMode::Diagnostic);
    }
}

TEST_F(FlashPhoneTest, ControlRefusesBadKnobs)
{
    EXPECT_EQ(control("flash-fault"), "ERR flash-fault <knob> <value> (help flash-fault)\n");
    EXPECT_EQ(control("flash-fault spin 1"), "ERR no knob spin\n");
    EXPECT_EQ(control("flash-fault nak 256"), "ERR nak is at most 255\n");
    EXPECT_EQ(control("flash-fault reset-reply 13"), "ERR reset-reply 11|12\n");
    EXPECT_EQ(control("flash-fault error 19 command=zz"), "ERR bad times, mode or command\n");
    EXPECT_EQ(control("flash-dump 300"), "ERR no partition 300\n");
    // flash-save is refused while no folder is set for the flash.
    EXPECT_EQ(control("flash-save"), "ERR the flash has no folder (--flash DIR)\n");
}

TEST(FlashStoreTest, KeepsItsContentsInAFolder)
{
    // Naming the folder after the process id keeps concurrent runs apart, and remove_all clears
    // what an earlier run left.
    const auto folder = std::filesystem::temp_directory_path() / ("vemo-flash-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    FlashStore store;
    ASSERT_TRUE(store.writeLinear(100, Bytes{1, 2, 3}));
    // A 2-byte write that starts at the last byte would run past the layout's end, so it is
    // refused.
    EXPECT_FALSE(store.writeLinear(store.layout().size() - 1, Bytes{1, 2}));
    // A 1-byte write at offset 10 makes partition 5 eleven bytes long; the gap before it is filled
    // with 0xFF, as the check on front() after loading shows.
    ASSERT_TRUE(store.writePartition(5, 10, Bytes{9}));
    store.setPartition(4, Bytes{7, 7});
    store.setPartitionTable(Bytes{0xAB});
    ASSERT_TRUE(store.save(folder).ok());
    struct stat info { };
    ASSERT_EQ(::stat((folder / "partition-5.bin").c_str(), &info), 0);
    // Saved partition files are readable and writable by their owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    FlashStore loaded;
    ASSERT_TRUE(loaded.load(folder).ok());
    // The extent ends after the last byte written: 100 + 3 = 103. Bytes outside that write read
    // back as 0xFF.
    EXPECT_EQ(loaded.linearExtent(), 103u);
    EXPECT_EQ(*loaded.readLinear(99, 5), (Bytes{0xFF, 1, 2, 3, 0xFF}));
    ASSERT_NE(loaded.partition(5), nullptr);
    EXPECT_EQ(loaded.partition(5)->size(), 11u);
    EXPECT_EQ(loaded.partition(5)->front(), 0xFF);
    EXPECT_EQ(*loaded.partition(4), (Bytes{7, 7}));
    EXPECT_EQ(loaded.partitionTable(), Bytes{0xAB});

    // A partition no longer held leaves no file; a bad name refuses the folder.
    loaded.eraseAll();
    ASSERT_TRUE(loaded.save(folder).ok());
    EXPECT_FALSE(std::filesystem::exists(folder / "partition-5.bin"));
    // A file whose partition number cannot be read makes the whole load fail, as does a missing
    // folder.
    std::ofstream(folder / "partition-x.bin") << "1";
    EXPECT_FALSE(FlashStore().load(folder).ok());
    EXPECT_FALSE(FlashStore().load(folder / "missing").ok());
    std::filesystem::remove_all(folder);
}

// Paced: each byte takes ten bit times at the line rate, both ways.
class PacedPhoneTest : public EngineTest {
protected:
    // Pacing on at 115200 makes request arrival and reply sending take line time.
    static PhoneConfig config()
    {
        PhoneConfig config = flashable();
        config.pace = true;
        config.lineRate = 115200;
        return config;
    }
    PacedPhoneTest()
        : EngineTest(config())
    {
    }
};

TEST_F(PacedPhoneTest, AnswersWhenTheRequestHasArrivedAndSendsAtTheLineRate)
{
    // Ten bit times per byte, in whole nanoseconds: one byte at 115200 is 10 × 10^9 / 115200, cut
    // down to 86805 ns.
    const auto bitTime = [](std::size_t bytes, std::uint32_t rate) {
        return std::chrono::nanoseconds(static_cast<std::int64_t>(bytes) * 10 * 1000000000 / rate);
    };
    // Goes straight to programmer mode, so no boot loader exchange takes line time first.
    engine_.setMode(PhoneMode::Programmer);
    const TimePoint start = clock_.now();
    // Two writes of 1000 data bytes in one read: 1005 + 2 CRC + escapes + flag each.
    const Bytes first = encodeFrame(streamWrite(0, Bytes(1000, 0x11)));
    const Bytes second = encodeFrame(streamWrite(1000, Bytes(1000, 0x22)));
    // Both frames come in one read, yet the engine treats each request as arriving only once its
    // bytes could have crossed the line.
    engine_.receive(first + second);
    EXPECT_TRUE(collect().packets.empty()); // nothing before the first request is in
    const auto firstIn = start + bitTime(first.size(), 115200);
    ASSERT_TRUE(engine_.nextDue());
    EXPECT_EQ(*engine_.nextDue(), firstIn);
    // duration_cast to milliseconds truncates, so the extra 1 ms makes sure the clock passes
    // firstIn.
    advance(std::chrono::duration_cast<Milliseconds>(firstIn - start) + 1ms);
    const Wire one = collect();
    ASSERT_EQ(one.packets.size(), 1u);
    EXPECT_EQ(one.packets[0], Bytes{0x08} + le32(0));
    // The second request is due when its own bytes finish arriving after the first, not counted
    // from the start.
    const auto secondIn = firstIn + bitTime(second.size(), 115200);
    EXPECT_EQ(*engine_.nextDue(), secondIn);

    // At a faster rate the host set, writes back to back take their own time.
    engine_.setLineRate(921600);
    advance(1s);
    collect();
    const TimePoint now = clock_.now();
    // Of two packets sent back to back only the first goes out now; the second is due when the
    // first finishes at the new 921600 rate.
    engine_.emit(Bytes(200, 0x33));
    engine_.emit(Bytes(200, 0x44));
    const Bytes frame = encodeFrame(Bytes(200, 0x33));
    ASSERT_EQ(collect().packets.size(), 1u);
    EXPECT_EQ(*engine_.nextDue(), now + bitTime(frame.size(), 921600));
}

} // namespace
} // namespace vemo::sim
