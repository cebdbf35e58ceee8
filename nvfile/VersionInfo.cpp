/*
 * Reads a file's version record into CFileVersionData and formats it as text. Read clears the
 * record, resolves the path (the running program when the name is blank), loads the raw record
 * through the platform layer into an owning CVFXPointer, and splits the four fixed words into two
 * four-part versions. It then asks QueryString for each of twelve strings under the table key made
 * from the reader's language and code page. Each CVFXVersionInfo puts its locale on the thread for
 * its lifetime and restores the earlier one when destroyed, so objects on one thread must be
 * destroyed in reverse order of creation.
 */
#include "nvfile/VersionInfo.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/version_record.h"

namespace vemo::pimo {
namespace {

// Each thread starts at 1033; only CVFXVersionInfo's constructor and destructor change it.
thread_local std::uint16_t currentLocale = 1033;

// Drops leading and trailing spaces and tabs; null or blank text gives "". Example: "  a.exe\t"
// has first 2 and last 6, so substr(2, 5) gives "a.exe".
std::string trimmed(const char* text)
{
    std::string value = text ? text : "";
    const auto first = value.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

} // namespace

std::uint16_t threadLocale()
{
    return currentLocale;
}

void CFileVersionData::Show(bool /*toConsole*/) const
{
    std::printf("%s", Format().c_str());
    std::fflush(stdout);
}

void CFileVersionData::Clear()
{
    m_FileName.clear();
    m_FileVersion.fill(0);
    m_ProductVersion.fill(0);
    for (std::string* text : {&m_strFileVersion, &m_strProductVersion, &m_strCompanyName, &m_strFileDescription,
             &m_strInternalName, &m_strLegalCopyright, &m_strOriginalFilename, &m_strProductName, &m_strComments,
             &m_strLegalTrademarks, &m_strPrivateBuild, &m_strSpecialBuild}) {
        text->clear();
    }
}

bool CFileVersionData::IsEmpty() const
{
    // The twelve strings are joined, and the join is empty only when every one of them is.
    return m_FileName.empty() && m_FileVersion == std::array<std::uint16_t, 4>{}
    && m_ProductVersion == std::array<std::uint16_t, 4>{}
    && (m_strFileVersion + m_strProductVersion + m_strCompanyName + m_strFileDescription + m_strInternalName
        + m_strLegalCopyright + m_strOriginalFilename + m_strProductName + m_strComments + m_strLegalTrademarks
        + m_strPrivateBuild + m_strSpecialBuild)
           .empty();
}

std::string CFileVersionData::Format() const
{
    if (IsEmpty()) {
        return "No version information is available";
    }
    return "VS_VERSION_INFO for " + m_FileName + ":\n\nFileVersion: " + m_strFileVersion + "\nProductVersion: "
        + m_strProductVersion + "\nCompanyName: " + m_strCompanyName + "\nFileDescription: " + m_strFileDescription
        + "\nInternalName: " + m_strInternalName + "\nLegalCopyright: " + m_strLegalCopyright
        + "\nOriginalFileName: " + m_strOriginalFilename + "\nProductName: " + m_strProductName + "\nComments "
        + m_strComments + "\nLegalTradeMarks: " + m_strLegalTrademarks + "\nPrivateBuild: " + m_strPrivateBuild
        + "\nSpecialBuild: " + m_strSpecialBuild + "\n";
}

bool CModulePath::GetPath(std::string& path)
{
    std::error_code error;
    // The path comes from the /proc/self/exe link; on an error or an empty target the call fails
    // and leaves path unchanged.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || program.empty()) {
        return false;
    }
    path = program.string();
    return true;
}

// A language of 0 keeps the thread's current locale. The old locale is saved first so the
// destructor can put it back.
CVFXVersionInfo::CVFXVersionInfo(std::uint16_t codePage, std::uint16_t language)
    : language_(language)
    , codePage_(codePage)
    , previousLocale_(currentLocale)
    , selectedLocale_(language != 0 ? language : currentLocale)
{
    currentLocale = selectedLocale_;
}

CVFXVersionInfo::~CVFXVersionInfo()
{
    currentLocale = previousLocale_;
}

std::string CVFXVersionInfo::TableKey() const
{
    char key[16];
    // Four lowercase hex digits each, language first: language 1033 (0x0409) and code page 1200
    // (0x04b0) give "040904b0".
    std::snprintf(key, sizeof key, "%04x%04x", language_, codePage_);
    return key;
}

bool CVFXVersionInfo::QueryString(const std::vector<std::uint8_t>& block, const char* name, char* buffer,
    std::size_t size) const
{
    if (buffer == nullptr || size == 0) {
        return false;
    }
    // Zeroing first and copying at most size - 1 bytes keeps the result NUL-terminated and cuts a
    // longer string; a missing string leaves the buffer empty.
    std::memset(buffer, 0, size);
    const auto value = platform::versionString(block, "\\StringFileInfo\\" + TableKey() + "\\" + name);
    if (!value) {
        return false;
    }
    std::memcpy(buffer, value->data(), std::min(value->size(), size - 1));
    return true;
}

bool CVFXVersionInfo::Read(CFileVersionData& record, const char* fileName)
{
    // Cleared first, and every failure returns before a field is set, so a false result always
    // leaves the record empty.
    record.Clear();
    std::string path = trimmed(fileName);
    if (path.empty()) {
        if (!CModulePath::GetPath(path)) {
            return false;
        }
    } else if (std::error_code error; !std::filesystem::exists(path, error)) {
        return false;
    }
    auto raw = platform::readVersionRecord(path);
    if (!raw) {
        return false;
    }
    // Owned here, so the raw record is freed on every return out of Read.
    CVFXPointer block(new std::vector<std::uint8_t>(std::move(*raw)), true);
    const auto words = platform::versionFixedWords(*block.Get());
    if (!words) {
        return false;
    }
    record.m_FileName = path;
    const auto split = [](std::uint32_t high, std::uint32_t low) {
        // The high word holds the first two parts: high 0x00010002 and low 0x00030004 give {1, 2,
        // 3, 4}.
        return std::array<std::uint16_t, 4>{static_cast<std::uint16_t>(high >> 16),
            static_cast<std::uint16_t>(high & 0xFFFF), static_cast<std::uint16_t>(low >> 16),
            static_cast<std::uint16_t>(low & 0xFFFF)};
    };
    record.m_FileVersion = split((*words)[0], (*words)[1]);
    record.m_ProductVersion = split((*words)[2], (*words)[3]);
    const struct {
        const char* name;
        std::string* field;
    } strings[] = {
        {"ProductVersion", &record.m_strProductVersion},
        {"FileVersion", &record.m_strFileVersion},
        {"CompanyName", &record.m_strCompanyName},
        {"FileDescription", &record.m_strFileDescription},
        {"InternalName", &record.m_strInternalName},
        {"LegalCopyright", &record.m_strLegalCopyright},
        {"OriginalFilename", &record.m_strOriginalFilename},
        {"ProductName", &record.m_strProductName},
        {"Comments", &record.m_strComments},
        {"LegalTrademarks", &record.m_strLegalTrademarks},
        {"PrivateBuild", &record.m_strPrivateBuild},
        {"SpecialBuild", &record.m_strSpecialBuild},
    };
    char buffer[kStringBuffer];
    for (const auto& s : strings) {
        // A string the record lacks keeps its cleared value. A copied one stops at its first NUL
        // and holds at most kStringBuffer - 1 bytes.
        if (QueryString(*block.Get(), s.name, buffer, sizeof buffer)) {
            *s.field = buffer;
        }
    }
    return true;
}

} // namespace vemo::pimo
