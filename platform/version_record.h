// Reading the version record of a binary (see platform/version.h for its
// layout) from the ELF section ".vemo.version" of any file, without running
// it: the raw record of a file, and the values inside a raw record by their
// keys ("\\" for the fixed numbers, "\\StringFileInfo\\040904b0\\Name" for a
// string). Every offset is checked against the file and the record; a file
// that is not ELF or carries no record gives nothing. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vemo::platform {

// The four fixed words: file version high and low, product version high
// and low (high: major << 16 | minor; low: build << 16 | private).
using VersionFixedWords = std::array<std::uint32_t, 4>;

// The raw record of the file; nothing when the file cannot be read, is not
// ELF, has no such section or the record in it is malformed.
std::optional<std::vector<std::uint8_t>> readVersionRecord(const std::filesystem::path& file);

// The fixed words of a raw record ("\\" key).
std::optional<VersionFixedWords> versionFixedWords(const std::vector<std::uint8_t>& record);

// A value of the record by key "\\StringFileInfo\\<key of the table>\\<name>"
// (the table key compared without regard to case); a view into the record.
std::optional<std::string_view> versionString(const std::vector<std::uint8_t>& record, std::string_view key);

} // namespace vemo::platform
