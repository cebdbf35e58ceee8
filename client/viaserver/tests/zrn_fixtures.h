// ZRN files for the frame's tests: a full backup written through the
// classes the way the backup writes one (every kind of content), the
// check that reads it back, the lines an outside decoder must print for
// it, and crafted files that must be refused.
#pragma once

#include <string>
#include <vector>

#include "com/storage/structured_storage.h"

namespace vemo::backup::testing {

inline constexpr WORD kFullBackupModel = 33;

// Creates `path` by the client's backup road and fills the configuration
// "default" of kFullBackupModel.
void writeFullBackup(const std::string& path);
// Reads every element of that configuration back through a read-only
// accessor and the EFS backup storage, and checks it.
void expectFullBackup(IStorage* configuration);
// What zrn_layout.py prints for that file, line by line, sorted.
std::vector<std::string> fullBackupManifest();

// Crafted files, each with one fault.
enum class HostileKind {
    OverlongEfsPath, // an EFS_FILES entry whose path length word says 300
    ShortRecord, // an item record stream of 100 bytes
    LongRecord, // an item record stream of 200 bytes
    MissingVersion, // no "File_Version" stream
    ShortVersion, // a "File_Version" of 4 bytes
    OverlongBackupPath, // an EFS_Dir stream whose path runs 400 bytes
    CutMobileProperties, // Mobile_Property_Info whose second text runs past the end
    CutFeatureMask, // Feature_Mask whose length word promises 0xFFFF bytes
};
struct HostileFile {
    HostileKind kind;
    const char* name;
};
const std::vector<HostileFile>& hostileFiles();
void writeHostileFile(const std::string& path, HostileKind kind);

} // namespace vemo::backup::testing
