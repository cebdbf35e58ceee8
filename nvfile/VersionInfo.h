// The version record of a file as the engine reports it: CFileVersionData
// holds the fixed numbers and the twelve strings, CVFXVersionInfo reads
// them from a file's ".vemo.version" record (platform/version_record.h),
// CVFXPointer owns the raw record while it is read and CModulePath names
// the running program. One owner thread per object.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vemo::pimo {

class CFileVersionData {
public:
    CFileVersionData() { Clear(); }
    virtual ~CFileVersionData() = default;

    // The Format text, on standard output (no message box here).
    virtual void Show(bool toConsole) const;
    virtual void Clear();
    virtual bool IsEmpty() const;
    virtual void Assign(const CFileVersionData& other) { *this = other; }
    virtual std::string Format() const;

    std::string m_FileName;
    std::array<std::uint16_t, 4> m_FileVersion{};
    std::array<std::uint16_t, 4> m_ProductVersion{};
    std::string m_strFileVersion;
    std::string m_strProductVersion;
    std::string m_strCompanyName;
    std::string m_strFileDescription;
    std::string m_strInternalName;
    std::string m_strLegalCopyright;
    std::string m_strOriginalFilename;
    std::string m_strProductName;
    std::string m_strComments;
    std::string m_strLegalTrademarks;
    std::string m_strPrivateBuild;
    std::string m_strSpecialBuild;
};

// A raw record, freed when owned.
class CVFXPointer {
public:
    CVFXPointer(std::vector<std::uint8_t>* block, bool owns)
        : block_(block)
        , owns_(owns)
    {
    }
    ~CVFXPointer() { release(); }
    CVFXPointer(const CVFXPointer&) = delete;
    CVFXPointer& operator=(const CVFXPointer&) = delete;

    bool IsNull() const { return block_ == nullptr; }
    std::vector<std::uint8_t>* Get() const { return block_; }
    // Frees the block held, whatever the owns flag, and keeps the new one.
    void Reset(std::vector<std::uint8_t>* block)
    {
        delete block_;
        block_ = block;
    }

private:
    void release()
    {
        if (owns_) {
            delete block_;
        }
        block_ = nullptr;
    }

    std::vector<std::uint8_t>* block_;
    bool owns_;
};

class CModulePath {
public:
    // The full path of the running program; processes and modules other
    // than the caller's own program are not offered here.
    static bool GetPath(std::string& path);
};

// The thread's locale as a language number (1033 until one is selected).
std::uint16_t threadLocale();

class CVFXVersionInfo {
public:
    static constexpr std::size_t kStringBuffer = 256;

    CVFXVersionInfo(std::uint16_t codePage, std::uint16_t language);
    ~CVFXVersionInfo();
    CVFXVersionInfo(const CVFXVersionInfo&) = delete;
    CVFXVersionInfo& operator=(const CVFXVersionInfo&) = delete;

    // No or an empty file name reads the running program.
    bool Read(CFileVersionData& record, const char* fileName = nullptr);
    bool QueryString(const std::vector<std::uint8_t>& block, const char* name, char* buffer, std::size_t size) const;
    // The string-table key, "%04x%04x" of language and code page.
    std::string TableKey() const;

private:
    std::uint16_t language_;
    std::uint16_t codePage_;
    std::uint16_t previousLocale_;
    std::uint16_t selectedLocale_;
};

} // namespace vemo::pimo
