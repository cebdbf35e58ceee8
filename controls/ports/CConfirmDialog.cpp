/*
 * Keeps a confirmation's answer per user. The constructor reads DontWarn and UserChoice from the
 * key and sets the box from DontWarn. Run shows the dialog only when MustAsk holds. answer writes
 * both values back and ends the dialog unless it already has a result.
 */
#include "controls/ports/CConfirmDialog.h"

#include "platform/registry/registry.h"

namespace vemo::controls::ports {

namespace {

// A DWORD value; false (and `value` untouched) when it cannot be read.
bool readDword(HKEY key, const char* name, DWORD* value)
{
    DWORD data = 0;
    DWORD size = sizeof data;
    // A missing value, or one of another size, fails, so the field keeps its default (DontWarn 0,
    // UserChoice -1).
    if (RegQueryValueEx(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS
        || size != sizeof data) {
        return false;
    }
    *value = data;
    return true;
}

} // namespace

CConfirmDialog::CConfirmDialog(std::string keyPath, std::string caption, std::string message, std::string yesText,
    std::string noText)
    : DialogModel(std::move(caption),
        {{Message, {ui::Control::Kind::Text, std::move(message)}},
            {DontShow, {ui::Control::Kind::Button, "Don't display this message again", true, false}},
            {Yes, {ui::Control::Kind::Button, std::move(yesText)}},
            {No, {ui::Control::Kind::Button, std::move(noText)}}})
    , keyPath_(std::move(keyPath))
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, keyPath_.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        readDword(key, "DontWarn", &DontWarn);
        DWORD choice = 0;
        if (readDword(key, "UserChoice", &choice)) {
            // Only the low 16 bits are kept, so a stored 0xFFFFFFFF reads back as -1 and a stored
            // 1 as 1.
            UserChoice = static_cast<SHORT>(choice & 0xFFFF);
        }
        RegCloseKey(key);
    }
    setChecked(DontShow, DontWarn != 0);
}

void CConfirmDialog::Run(ui::Prompts& prompts)
{
    if (!MustAsk()) {
        return; // the remembered Yes stands
    }
    prompts.beep();
    prompts.runModal(*this);
    if (!answered_) {
        answer(1); // Esc, the close box, or closed by its owner: No
    }
}

void CConfirmDialog::clicked(int id)
{
    if (id == DontShow) {
        setChecked(DontShow, !control(DontShow).checked);
    } else if (id == Yes) {
        answer(0);
    } else if (id == No) {
        answer(1); // also Esc and the close box
    }
}

void CConfirmDialog::answer(SHORT choice)
{
    answered_ = true;
    UserChoice = choice;
    // The box is read at the moment of the answer. A No with the box set is stored too, but
    // MustAsk still asks next time, since it skips only a remembered 0.
    DontWarn = control(DontShow).checked ? 1 : 0;
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, keyPath_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
            nullptr, &key, nullptr)
        == ERROR_SUCCESS) {
        const DWORD dontWarn = DontWarn;
        const auto userChoice = static_cast<DWORD>(static_cast<LONG>(UserChoice)); // widened with its sign
        RegSetValueEx(key, "DontWarn", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dontWarn), sizeof dontWarn);
        RegSetValueEx(key, "UserChoice", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&userChoice), sizeof userChoice);
        RegCloseKey(key);
    }
    if (!result()) {
        end(choice);
    }
}

} // namespace vemo::controls::ports
