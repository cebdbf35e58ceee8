#include <gtest/gtest.h>

#include <set>
#include <string>

#include "agents/download/image/message_digest.h"
#include "agents/download/image/tests/test_support.h"
#include "agents/download/operations/DownloadStatus.h"

namespace dlstatus {
namespace {

// One code space for the three status events: a code means one thing, so
// a client shows one text per code whichever event brought it.
TEST(DownloadStatusTest, EveryCodeHasOneMeaning)
{
    std::set<DWORD> steps;
    std::set<DWORD> details;
    for (unsigned i = 0; i < kCodeCount; ++i) {
        if (i > 0) {
            EXPECT_LT(kCodes[i - 1].code, kCodes[i].code) << "sorted and unique";
        }
        EXPECT_NE(kCodes[i].code, kQuietEnd);
        EXPECT_EQ(FindCode(kCodes[i].code), &kCodes[i]);
        if (kCodes[i].kind == CodeKind::Other) {
            continue;
        }
        EXPECT_NE(std::string(kCodes[i].meaning), "");
        (kCodes[i].kind == CodeKind::Step ? steps : details).insert(kCodes[i].code);
    }
    EXPECT_EQ(steps.count(kFailed), 0u) << "103 is never a step";
    ASSERT_NE(FindCode(kFailed), nullptr);
    EXPECT_EQ(FindCode(kFailed)->kind, CodeKind::Status);
    EXPECT_EQ(FindCode(0), nullptr);
    EXPECT_EQ(FindCode(104), nullptr);
    EXPECT_EQ(FindCode(9999), nullptr);
}

// Where the programs' texts part, as each program was given them: the
// engine words 103 and 142 its own way, shows four flash device names
// without their trailing blanks, and from 617 on its own texts or bare
// resource names, except for 622, which both word alike.
TEST(DownloadStatusTest, TheProgramsPartExactlyWhereTheirListsDo)
{
    std::set<DWORD> expected{103, 142, 511, 514, 515, 516};
    for (DWORD code = 617; code <= 712; ++code) {
        if (code != 622) {
            expected.insert(code);
        }
    }
    std::set<DWORD> parting;
    unsigned listed = 0;
    for (DWORD code = 1; code < 2000; ++code) {
        const char* frontEnds = ShownText(code, Display::FrontEnds);
        const char* engine = ShownText(code, Display::Engine);
        ASSERT_EQ(frontEnds == nullptr, engine == nullptr) << code << ": both list the same codes";
        if (frontEnds != nullptr) {
            ++listed;
            if (std::string(frontEnds) != engine) {
                parting.insert(code);
            }
        }
    }
    EXPECT_EQ(listed, 238u);
    EXPECT_EQ(parting, expected);

    const struct {
        DWORD code;
        const char* frontEnds;
        const char* engine;
    } cases[] = {
        {0, "", ""},
        {102, "Open phone image error", "Open phone image error"},
        {103, "Software Download Aborted", "Download aborted"},
        {128, "Unknown RSN command ", "Unknown RSN command "},
        {142, "Trying to communicate ... ", "Trying to communicate"},
        {502, "DEV Intel 28F800 ", "DEV Intel 28F800 "},
        {511, "DEV Sharp LH28F800  ", "DEV Sharp LH28F800"},
        {516, "DEV ATMEL 49BV1604T ", "DEV ATMEL 49BV1604T"},
        {616, "PBN image decoding", "PBN image decoding"},
        {617, "Sending Security Mode", "Sending SEC mode"},
        {622, "Sending partition table", "Sending partition table"},
        {642, "Failed to open OEMSBL file", "DS_OEMSBLOPENERR"},
        {653, "Opening downloader for modem file", "Multi image modem download open"},
        {681, "Failure during OTP Boot Loader write", "IDS_OBLWRFAI"},
        {712, "No downloader for this combination of phone and boot type", "IDS_NOARMPRGFORCOMBO"},
        // Codes the agent names that no program lists.
        {140, nullptr, nullptr},
        {757, nullptr, nullptr},
    };
    for (const auto& use : cases) {
        EXPECT_STREQ(ShownText(use.code, Display::FrontEnds), use.frontEnds) << use.code;
        EXPECT_STREQ(ShownText(use.code, Display::Engine), use.engine) << use.code;
    }
}

// Every text of both programs to the letter, blanks and spellings
// included: the SHA-1 of each program's list ("code<TAB>text<LF>" for each
// listed code, ascending), computed with Python's hashlib from the lists
// the programs were given. A failure says that a text changed, not which:
// compare the program's listing before and after the change.
TEST(DownloadStatusTest, EachProgramsListIsTheOneItWasGiven)
{
    const struct {
        const char* program;
        Display display;
        const char* sha1;
    } lists[] = {
        {"front ends", Display::FrontEnds, "42b46c4be940374da79f89abd016c182930ae21c"},
        {"engine", Display::Engine, "fb7700f94dd0ffd1a2da1c12d3ec2833ebd4f16f"},
    };
    for (const auto& list : lists) {
        std::string listing;
        for (DWORD code = 1; code < 2000; ++code) {
            if (const char* text = ShownText(code, list.display)) {
                listing += std::to_string(code) + "\t" + text + "\n";
            }
        }
        const auto digest = vemo::image::MessageDigest::sha1(listing.data(), listing.size());
        EXPECT_EQ(vemo::image::testing::lowerHex(digest), list.sha1) << list.program;
    }
}

TEST(DownloadStatusTest, ImageCodesAreStepsAndDetailsOfTheirOwn)
{
    std::set<DWORD> seen;
    for (unsigned i = 0; i < kImageCodeCount; ++i) {
        const ImageCodes& image = kImageCodes[i];
        for (DWORD step : {image.decodeStep, image.openStep, image.sendStep}) {
            if (step != 0) {
                ASSERT_NE(FindCode(step), nullptr) << image.image << " " << step;
                EXPECT_EQ(FindCode(step)->kind, CodeKind::Step) << step;
                EXPECT_TRUE(seen.insert(step).second) << step;
            }
        }
        for (DWORD detail : {image.fileOpen, image.downloaderOpen, image.writeFailed, image.closeFailed}) {
            if (detail != 0) {
                ASSERT_NE(FindCode(detail), nullptr) << image.image << " " << detail;
                EXPECT_EQ(FindCode(detail)->kind, CodeKind::Detail) << detail;
                EXPECT_TRUE(seen.insert(detail).second) << detail;
            }
        }
    }
    // Samples against the system's numbers.
    EXPECT_EQ(kImageCodes[0].writeFailed, 673u);
    EXPECT_EQ(FindCode(683)->kind, CodeKind::Detail);
    EXPECT_EQ(FindCode(699)->kind, CodeKind::Step);
    EXPECT_EQ(FindCode(kDetailUnexpected)->code, 178u);
}

} // namespace
} // namespace dlstatus
