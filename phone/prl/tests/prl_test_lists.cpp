/*
 * Provides shared fixtures for the PRL tests. It holds two hex lists with models that match them
 * field by field, hex conversion both ways, an encode helper that fails the test when encoding
 * fails, and a builder for simple models. runPython writes a script and its input lines into a
 * folder for this process, runs them through the interpreter named by VEMO_TEST_PYTHON, and
 * returns the output lines with line endings removed.
 */
#include "prl_test_lists.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "phone/prl/prl_codec.h"

namespace vemo::prl::test {

// Fields, in order: size 32, id 0x1234, preferred only 1, default roaming 1,
// 3 and 3 records; type 2 sel 1 p/s 1; type 5 blocks 1, 4; type 6 channels
// 25, 1175; SID 4097 NID 0xFFFF preferred prio 1 index 0 roaming 2; SID 4098
// negative area 1 index 1; SID 0x7FFF NID-included 2 preferred index 2
// roaming 0xFF; six 1 bits; CRC 0x591B.
const char* const kIs683AHex = "002012348080c003255463080cc972002ffffd00011002100ffffa00bfff591b";

// Fields left unset keep the PrlModel defaults. paddingBits and storedCrc carry the trailing bits
// and the CRC that the hex holds.
PrlModel is683AModel()
{
    PrlModel model;
    model.format = PrlFormat::Is683A;
    model.listSize = 32;
    model.listId = 0x1234;
    model.preferredOnly = 1;
    model.defaultRoamingIndicator = 1;
    model.acquisitionRecords = {
        {.type = 2, .selection = 1, .primarySecondary = 1},
        {.type = 5, .count = 2, .values = {1, 4}},
        {.type = 6, .count = 2, .values = {25, 1175}},
    };
    model.systemRecords = {
        {.sid = 4097, .nidIncluded = 1, .nid = 0xFFFF, .preferred = 1, .priority = 1, .roamingIndicator = 2},
        {.sid = 4098, .geographicArea = 1, .acquisitionIndex = 1},
        {.sid = 0x7FFF, .nidIncluded = 2, .preferred = 1, .acquisitionIndex = 2, .roamingIndicator = 0xFF},
    };
    model.paddingBits = 6;
    model.storedCrc = 0x591B;
    return model;
}

// Fields: preferred only 0, default roaming 2, 2 and 2 records; type 3 sel
// 1; type 5 channel 283; SID 1 NID 7 preferred prio 1 index 1 roaming 2;
// SID 2 negative area 1 index 0; seven 0 bits to the byte.
const char* const kCompactHex = "20808d5091b00030007a0a00044000";

// Unlike is683AModel, this sets no listSize, listId, paddingBits or storedCrc, and the second
// system record keeps acquisition index 0.
PrlModel compactModel()
{
    PrlModel model;
    model.format = PrlFormat::Compact;
    model.defaultRoamingIndicator = 2;
    model.acquisitionRecords = {
        {.type = 3, .selection = 1},
        {.type = 5, .count = 1, .values = {283}},
    };
    model.systemRecords = {
        {.sid = 1,
            .nidIncluded = 1,
            .nid = 7,
            .preferred = 1,
            .priority = 1,
            .acquisitionIndex = 1,
            .roamingIndicator = 2},
        {.sid = 2, .geographicArea = 1},
    };
    return model;
}

// Reads pairs of hex digits from the start. An odd digit at the end is dropped, so "0a1" gives
// {0x0a}. std::stoi throws if a pair contains a character that is not hex.
Bytes fromHex(std::string_view hex)
{
    Bytes bytes;
    for (std::size_t index = 0; index + 1 < hex.size(); index += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(index, 2)), nullptr, 16)));
    }
    return bytes;
}

std::string toHex(const Bytes& bytes)
{
    std::string hex;
    for (auto byte : bytes) {
        // Two lowercase digits plus the terminator that snprintf writes.
        char text[3];
        std::snprintf(text, sizeof text, "%02x", byte);
        hex += text;
    }
    return hex;
}

Bytes encoded(const PrlModel& model)
{
    Bytes out;
    // EXPECT rather than ASSERT, so out is still returned after a failed encode, whatever
    // encodeList left in it.
    EXPECT_EQ(encodeList(model, out), PrlStatus::Ok);
    return out;
}

PrlModel plainModel(PrlFormat format, std::size_t acquisitions, std::size_t systems)
{
    PrlModel model;
    model.format = format;
    model.acquisitionRecords.assign(acquisitions, AcquisitionRecord{.type = 1, .selection = 1});
    for (std::size_t index = 0; index < systems; ++index) {
        // SIDs run from 1 upward. Only the first record has geographicArea false, so it opens the
        // list's area and every later record joins it.
        model.systemRecords.push_back({.sid = static_cast<std::uint16_t>(index + 1), .geographicArea = index > 0});
    }
    return model;
}

bool pythonAvailable()
{
    // Only the variable's presence is checked, not whether it names a working interpreter.
    return std::getenv("VEMO_TEST_PYTHON") != nullptr;
}

std::vector<std::string> runPython(const std::string& script, const std::vector<std::string>& lines)
{
    const char* python = std::getenv("VEMO_TEST_PYTHON");
    if (python == nullptr) {
        return {};
    }
    // The process id in the folder name keeps test processes that run at the same time from
    // sharing files.
    const auto folder = std::filesystem::temp_directory_path() / ("vemo_prl_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    {
        std::ofstream(folder / "oracle.py") << script;
        std::ofstream input(folder / "input.txt");
        for (const auto& line : lines) {
            input << line << '\n';
        }
    }
    const std::string command = std::string(python) + " " + (folder / "oracle.py").string() + " < "
        + (folder / "input.txt").string();
    std::vector<std::string> output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char line[256];
        // fgets reads at most 255 characters at a time, so a longer line comes back as more than
        // one entry.
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
                text.pop_back();
            }
            output.push_back(text);
        }
        // A non-zero exit status fails the test, but the lines already read are still returned. If
        // popen fails, the result is empty and nothing is reported.
        EXPECT_EQ(::pclose(pipe), 0) << "the python oracle failed";
    }
    std::filesystem::remove_all(folder);
    return output;
}

} // namespace vemo::prl::test
