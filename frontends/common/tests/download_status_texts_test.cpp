// The download status texts: samples across the table (trailing blanks and
// spellings kept), the empty text of 0 and "???" for codes between, around
// and beyond the listed ones.
#include <gtest/gtest.h>

#include <string>

#include "frontends/common/download_status_texts.h"

using vemo::frontends::downloadStatusText;

TEST(DownloadStatusTexts, ListedCodesGiveTheirTextsAndOthersThreeQuestionMarks)
{
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, ""},
        {102, "Open phone image error"},
        {113, "Success download"},
        {128, "Unknown RSN command "},
        {142, "Trying to communicate ... "},
        {254, "deleting EFS directory error"},
        {505, "DEV Sharp LH28F400 "},
        {511, "DEV Sharp LH28F800  "},
        {691, "Decoding CEFS file"},
        {712, "No downloader for this combination of phone and boot type"},
        // Not listed: gaps, the edges and outside the range.
        {1, "???"},
        {101, "???"},
        {104, "???"},
        {261, "???"},
        {517, "???"},
        {713, "???"},
        {999, "???"},
        {-1, "???"},
    };
    for (const auto& use : cases) {
        EXPECT_EQ(std::string(downloadStatusText(use.code)), use.text) << use.code;
    }
}

TEST(DownloadStatusTexts, TheTableListsTwoHundredThirtyEightCodes)
{
    int listed = 0;
    for (int code = -10; code < 2000; ++code) {
        listed += std::string(downloadStatusText(code)) != "???" && code != 0;
    }
    EXPECT_EQ(listed, 238);
}
