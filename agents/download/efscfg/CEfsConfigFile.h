// The parsed efs.cfg of a local download: the files to write into the EFS
// data partition with their attributes, the folders to create, the remote
// files that go into the phone image, the paths to keep or delete and a few
// parameters. The agent owns one; a parse adds to what earlier parses left.
// Used by one operation thread at a time; no lock.
//
// The file is outside input (it travels inside a bundle): lines are read
// with a bound, and the local names it gives are only ever opened inside
// the operation's private folder (ResolveLocalName).
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/download/efscfg/CEfsConfigEntry.h"
#include "platform/win32_types.h"

class CPhoneImage;

class CEfsConfigFile {
public:
    using EntryList = std::vector<std::unique_ptr<CEfsConfigEntry>>;

    // Lines longer than this are passed over whole.
    static constexpr std::size_t kMaxLine = 4096;

    // LoadRemoteFilesIntoImage's results.
    static constexpr int kLoaded = 0;
    static constexpr int kCannotOpen = 1;
    static constexpr int kNoRoom = 2;
    static constexpr int kEmptyFile = 3;

    // Reads the file and adds what it describes; false only when the file
    // cannot be opened (nothing is read then).
    bool Parse(const std::filesystem::path& path);
    // The same for text already in memory.
    void ParseText(std::string_view text);

    // The path list's entry at `index`; empty when there is none.
    std::string GetListedPath(int index) const;

    // Places the remote files (read from `folder`) into the image after its
    // first region, at or above the lowest remote address, and records
    // where each went. 0 when all were placed; 1 when a file cannot be
    // opened (or its name would leave the folder), 2 when one does not fit,
    // 3 for an empty file. Files placed before a failure stay placed.
    int LoadRemoteFilesIntoImage(CPhoneImage& image, const std::filesystem::path& folder);

    // A local name as a path below the folder it is read in: leading "\"
    // (what an "=" line without a base folder gives) stand for the folder
    // itself and are dropped, the other "\" become "/". What is left may
    // still be absolute ("/..." or a drive letter).
    static std::string LocalNameInFolder(const std::string& localName);
    // The file a local name of this configuration stands for inside
    // `folder` (read as LocalNameInFolder gives it). Nothing for an empty
    // or absolute name ("/", a drive letter), a name with a ".." component,
    // or one whose real place (links followed) is not inside the folder.
    static std::optional<std::filesystem::path> ResolveLocalName(const std::filesystem::path& folder,
        const std::string& localName);

    // Read directly by the data-partition build and the EFS operations;
    // the build empties remoteEntries after its load.
    EntryList remoteEntries;
    EntryList fileEntries;
    bool keep = false; // a KEEP section was seen: pathList holds paths to keep
    DWORD lowestRemoteAddress = 0;
    std::vector<std::string> pathList;

    // Parser state, visible for the owner's log and for tests.
    bool useLocalFolder = false;
    std::string defaultCleanup;
    std::string defaultBuffering;
    std::string defaultAttribute;
    std::string baseFolder;
    std::string section;
    std::string localFolder;
    std::string efsFolder;
    std::string currentCleanup;
    std::string currentBuffering;
    std::string currentAttribute = "UNRESTRICTED";

private:
    class LineReader {
    public:
        explicit LineReader(CEfsConfigFile& owner)
            : owner_(owner)
        {
        }
        void Feed(std::string_view chunk);
        void Finish();

    private:
        void EndLine();

        CEfsConfigFile& owner_;
        std::string pending_;
        bool overlong_ = false;
    };

    void ParseLine(std::string_view raw);
    void SectionHeader(std::string_view line);
    void SectionLine(std::string_view line);
    void ParameterLine(std::string_view line);
    void LocalFolderLine(std::string_view rest);
    void FolderLine(std::string_view rest);
    void FileLine(std::string_view line);
    void ApplyAttributeSpecification(std::string_view specification);
    void Route(std::unique_ptr<CEfsConfigEntry> entry);

    bool sectionOpen_ = false;
};

// Removes a local folder with everything below it. Symbolic links are
// removed, never followed; false (and the removal stops) when the folder
// cannot be listed, is itself a link, or something in it cannot be removed.
bool RemoveLocalFolderTree(const std::filesystem::path& folder);
