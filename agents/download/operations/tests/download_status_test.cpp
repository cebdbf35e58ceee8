#include <gtest/gtest.h>

#include <set>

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
        EXPECT_NE(std::string(kCodes[i].text), "");
        EXPECT_EQ(FindCode(kCodes[i].code), &kCodes[i]);
        (kCodes[i].kind == CodeKind::Step ? steps : details).insert(kCodes[i].code);
    }
    EXPECT_EQ(steps.count(kFailed), 0u) << "103 is never a step";
    ASSERT_NE(FindCode(kFailed), nullptr);
    EXPECT_EQ(FindCode(kFailed)->kind, CodeKind::Status);
    EXPECT_EQ(FindCode(0), nullptr);
    EXPECT_EQ(FindCode(104), nullptr);
    EXPECT_EQ(FindCode(9999), nullptr);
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
