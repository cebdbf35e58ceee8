/*
 * Copies a fixed list of status codes and texts into a 64-slot table, answers lookups from it and
 * keeps the engine's current status code. The CPimoErrorTable constructor fills the first slots in
 * list order and leaves the rest unused. GetText and Codes scan the slots in order and skip unused
 * ones. CPimoStatus::SetStatus stores a code and, when a sink is set, logs the StatusLine for it.
 * It asks the sink for the key and NV id only for codes in the NV read and write range.
 */
#include "pimo/engine/PimoErrorTable.h"

#include <algorithm>
#include <cstdio>

#include "pimo/engine/PimoEngineSink.h"

namespace vemo::pimo {
namespace {

// One code and its text; the text is a string literal in static storage, so the table copies only
// the pointer.
struct Row {
    int code;
    const char* text;
};

// Slot order is behaviour: the first slot holding a code gives its text.
constexpr Row kRows[] = {
    {0, "No Error"},
    {-200, "Error during KOR startup"},
    {-210, "Error during PIMO_PYTHON module load"},
    {-220, "Error during PIMO_DLG module load"},
    {-231, "Cant create PIMO file"},
    {-232, "Cant read PIMO file"},
    {-233, "Cant create NVContentIni file"},
    {-234, "Loading PythonScript failed"},
    {-235, "Loading PlainIni file failed"},
    {-236, "Cant read ZIP file"},
    {-237, "Error during unzip Zip file"},
    {-238, "Cant create file on PC"},
    {-239, "Cant parse arguments from Python format to C format"},
    {-300, "Bad first parameter: should be -NOGUI"},
    {-301, "Bad function: available CONV_DL, COMPLETE_DL, UPLOAD"},
    {-302, "Bad communication port: available COM1, COM2 ..."},
    {-400, "Cant find HandleNVItemDownload function in PYTHON script"},
    {-401, "Cant find HandleNVItemUpload function in PYTHON script"},
    {-411, "Cant convert Key"},
    {-412, "Cant convert Value"},
    {-500, "Vemo server connection: FAIL"},
    {-501, "Phone connection status: FAIL"},
    {-510, "Cant read NV Item"},
    {-511, "NV_BUSY_S"},
    {-512, "NV_BADCMD_S"},
    {-513, "NV_FULL_S"},
    {-514, "NV_FAIL_S"},
    {-515, "NV Item was not active"},
    {-516, "NV_BADPARM_S"},
    {-517, "NV Item is read only"},
    {-518, "NV_BADTG_S"},
    {-519, "NV_NOMEM_S"},
    {-520, "NV_NOTALLOC_S"},
    {-530, "Cant write NV Item"},
    {-531, "NV_BUSY_S"},
    {-532, "NV_BADCMD_S"},
    {-533, "NV_FULL_S"},
    {-534, "NV_FAIL_S"},
    {-535, "NV Item was not active"},
    {-536, "NV_BADPARM_S"},
    {-537, "NV Item is read only"},
    {-538, "NV_BADTG_S"},
    {-539, "NV_NOMEM_S"},
    {-540, "NV_NOTALLOC_S"},
    {-550, "Error during write EFS file to phone"},
    {-551, "Error during read EFS file from phone"},
    {-215, "Error during PIMO_DOWN module load"},
    {-240, "NV Item length cant be <=0"},
    {-241, "Incorrect ZIP format"},
    {-560, "Error during CEFS download"},
    {-561, "Error during backup BRT, not all NV items was backuped"},
    {-562, "Error during restore BRT"},
    {-402, "Cant find HandleOnBegin function in PYTHON script"},
    {-403, "Cant find HandleOnFinish function in PYTHON script"},
    {-413, "Error during Python executing"},
};
// Fixes the row count, so the constructor's copy always stays within kSlots; adding or removing a
// row stops the build until this count changes.
static_assert(std::size(kRows) == 55, "the table fills 55 of its 64 slots");

} // namespace

CPimoErrorTable::CPimoErrorTable()
{
    // Slots 55 to 63 keep their default null text, so every lookup skips them.
    for (std::size_t slot = 0; slot < std::size(kRows); ++slot) {
        slots_[slot] = {kRows[slot].code, kRows[slot].text};
    }
}

const char* CPimoErrorTable::GetText(int code) const
{
    // Unused slots hold code 0 with a null text; the text test keeps them from matching. A code
    // found in no used slot, such as -999, falls through to the fixed text.
    for (const Slot& slot : slots_) {
        if (slot.text != nullptr && slot.code == code) {
            return slot.text;
        }
    }
    return "NOT DEFINED ERROR";
}

std::vector<int> CPimoErrorTable::Codes() const
{
    std::vector<int> codes;
    for (const Slot& slot : slots_) {
        // Duplicates are dropped by searching the codes already collected, so the first slot's
        // position decides the order.
        if (slot.text != nullptr && std::find(codes.begin(), codes.end(), slot.code) == codes.end()) {
            codes.push_back(slot.code);
        }
    }
    return codes;
}

std::string CPimoStatus::StatusLine(int code, const std::string& key, int nvId) const
{
    char buffer[512];
    // snprintf cuts the line at 511 characters, so an overlong text stays inside the buffer.
    std::snprintf(buffer, sizeof buffer, "Msg: %s, MsgNr: %d", table_.GetText(code), code);
    std::string line = buffer;
    // Example: code -512 gives "Msg: NV_BADCMD_S, MsgNr: -512, SKey: <key>, ZNVId: <id>". Code
    // -550 lies outside the range and gets no key or id.
    if (code >= -540 && code <= -510) {
        // The key is text of a script or ini file: never a format.
        line += ", SKey: ";
        line += key;
        std::snprintf(buffer, sizeof buffer, ", ZNVId: %d", nvId);
        line += buffer;
    }
    return line;
}

void CPimoStatus::SetStatus(int code)
{
    code_ = code;
    if (sink_ != nullptr) {
        // The sink is asked for the key and id only for NV codes; other codes pass an empty key
        // and id 0, which StatusLine does not use.
        const bool nv = code >= -540 && code <= -510;
        sink_->LogLine(StatusLine(code, nv ? sink_->CurrentKey() : std::string(), nv ? sink_->CurrentNvId() : 0));
    }
}

int CPimoStatus::GetStatus(std::string& text) const
{
    text = table_.GetText(code_);
    return code_;
}

} // namespace vemo::pimo
