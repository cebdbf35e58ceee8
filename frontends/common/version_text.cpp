/*
 * Builds a program's version text from the product version in its version record, which is read
 * with a fixed code page and language. It adds ":instance" after the version for instances above
 * 1.
 */
#include "frontends/common/version_text.h"

#include <cstdio>

namespace {

constexpr std::uint16_t kCodePage = 1200;
constexpr std::uint16_t kLanguage = 1033;

} // namespace

std::string versionTextOf(const std::string& file, int instance)
{
    std::string text;
    CVersionRecord record;
    CVFXVersionInfo reader(kCodePage, kLanguage);
    if (reader.Read(record, file.c_str())) {
        char numbers[32];
        std::snprintf(numbers, sizeof numbers, "%d.%d.%d.%d", record.m_ProductVersion[0], record.m_ProductVersion[1],
            record.m_ProductVersion[2], record.m_ProductVersion[3]);
        text = numbers;
    }
    if (instance > 1) {
        text += ":" + std::to_string(instance);
    }
    return text;
}

int GetProgramVersionText(int instance, std::string& text)
{
    text = versionTextOf(std::string(), instance);
    return 0;
}
