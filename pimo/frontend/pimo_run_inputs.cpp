/*
 * Checks, before a run starts, that every file the keyword's steps will read has a path and can be
 * read. For each step it collects the setting that holds each file's path, the name the engine
 * uses for that file and the code the step fails with. CheckRunInputs walks the keyword's steps in
 * order and reads each path through a member pointer. It returns a text and code for every path
 * that is empty or gives a reason it cannot be read. An unknown keyword gives an empty result.
 */
#include "pimo/frontend/pimo_run_inputs.h"

#include "pimo/engine/unreadable_input.h"
#include "platform/ascii_case.h"

namespace vemo::pimo {

namespace {

// An input a step reads: its setting, what the engine calls it and the
// code the step fails with when the file cannot be read.
struct RunInput {
    // Member pointer into the settings, read as `settings.*setting`, so one table serves every
    // path field.
    std::string CPimoRunSettings::*setting;
    const char* what;
    int code;
};

using S = CPimoRunSettings;
const RunInput kScript{&S::m_sScript, "product script", -234};
// A script given as an archive (.zip, .zzcs) is unpacked first.
const RunInput kScriptArchive{&S::m_sScript, "NV zip", -236};
const RunInput kPlainIni{&S::m_sPlainIni, "plain ini", -235};

// The extension runs from the last dot and is lower-cased, so "A.ZIP" counts. A path without a dot
// has an empty extension and is not an archive.
bool isArchive(const std::string& path)
{
    const auto dot = path.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : platform::lowerAscii(path.substr(dot));
    return extension == ".zip" || extension == ".zzcs";
}

std::vector<RunInput> inputsOf(PimoStep step, const CPimoRunSettings& settings)
{
    switch (step) {
    case PimoStep::Cefs:
        return {{&S::m_sCefsImage, "CEFS image", -560}, {&S::m_sPartitionFile, "partition file", -560}};
    case PimoStep::ConvertAndDownload:
    case PimoStep::ConvertAndSave:
    // The three steps read the same two settings; an archive changes only the name and the code,
    // not the setting. The script comes first, so it is reported first.
    case PimoStep::Upload: return {isArchive(settings.m_sScript) ? kScriptArchive : kScript, kPlainIni};
    case PimoStep::PimoFileDownload: return {{&S::m_sPimoFile, "pm file", -232}};
    case PimoStep::Efs: return {{&S::m_sEfsZip, "EFS zip", -236}};
    case PimoStep::RestoreZrn: return {{&S::m_sZrnFile, "ZRN file", -530}};
    case PimoStep::RestoreBrt: return {{&S::m_sBrtList, "BRT file", -562}};
    }
    // A step that no case matches reads no files.
    return {};
}

} // namespace

std::vector<RefusedRunInput> CheckRunInputs(const CPimoRunSettings& settings)
{
    std::vector<RefusedRunInput> refused;
    const PimoKeyword* keyword = FindPimoKeyword(settings.m_sKeyword);
    if (keyword == nullptr) {
        return refused;
    }
    // Nothing is de-duplicated: a setting read by two of the keyword's steps is reported once for
    // each of them.
    for (const PimoStep step : keyword->steps) {
        for (const RunInput& input : inputsOf(step, settings)) {
            const std::string& path = settings.*input.setting;
            // An empty path is refused without touching the file system. For a path that is
            // present, an empty reason means it can be read.
            const std::string reason = path.empty() ? std::string() : unreadableReason(path);
            if (path.empty() || !reason.empty()) {
                refused.push_back({unreadableInputText(input.what, path, reason), input.code});
            }
        }
    }
    return refused;
}

} // namespace vemo::pimo
