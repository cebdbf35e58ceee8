// A bundle of the local download (or an NV or EFS zip of the main
// program's engine): a zip archive, possibly with a program in front of it
// (a self-extracting bundle), unpacked into a folder the caller owns. Nothing of it is ever run. Entries
// are written only below the folder: absolute names, ".." components,
// links, devices and other special entries are refused, and the bytes
// written are bounded. Used by one operation thread; no state between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vemo::download {

struct BundleLimits {
    // Bytes written for all entries together.
    std::uint64_t totalBytes = std::uint64_t{2} << 30;
    // Entries an archive may list.
    std::uint64_t entries = 65536;

    // The limits of the settings: "Bundle Size Limit" (MiB, a DWORD) under
    // the download settings key, else the defaults above.
    static BundleLimits FromSettings();
};

class CBundleArchive {
public:
    enum class Outcome {
        Unpacked,
        NotAnArchive, // cannot be opened or read as a zip archive
        Refused, // an entry's name, type, encryption or size is refused
        Damaged, // an entry's data cannot be read (truncated, bad CRC)
        WriteFailed, // the folder does not take a file
        Stopped, // the entry callback asked to stop
    };

    struct Options {
        // A plain file already in an entry's place is replaced (a failed
        // earlier run into the same folder); a link or a folder there is
        // still refused. Off: a second entry of a name is refused.
        bool replaceFiles = false;
        // Called after each entry is unpacked, entry by entry: its name as
        // the archive gives it, whether it is a folder, its index and the
        // number of entries. False stops the unpacking (Stopped).
        std::function<bool(const std::string& name, bool folder, std::uint64_t index, std::uint64_t count)> onEntry;
    };

    struct Result {
        Outcome outcome = Outcome::NotAnArchive;
        std::string entry; // the entry at fault, as the archive names it
        std::string reason; // for the debug log
        explicit operator bool() const { return outcome == Outcome::Unpacked; }
    };

    // Unpacks `archive` into `folder`, which must exist. An entry that
    // fails leaves no file of its own behind; entries unpacked before it
    // stay (the operation's folder goes with the operation).
    static Result Unpack(const std::filesystem::path& archive, const std::filesystem::path& folder,
        const BundleLimits& limits);
    static Result Unpack(const std::filesystem::path& archive, const std::filesystem::path& folder,
        const BundleLimits& limits, const Options& options);
    // The same for an archive in memory (the fuzz target's road).
    static Result UnpackMemory(const void* data, std::size_t size, const std::filesystem::path& folder,
        const BundleLimits& limits);

    // The parts of an entry's name below the folder ("\" and "/" separate,
    // "." parts are dropped), or empty when the name is refused: empty,
    // absolute, a drive name, a ".." part, a part longer than 255 bytes or
    // a name longer than 4096 bytes.
    static std::vector<std::string> SafeParts(const std::string& name);
};

} // namespace vemo::download
