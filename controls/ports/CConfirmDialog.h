// The confirmation before a port is disabled or removed (dialog 206), with
// its "Don't display this message again" box. The answer and the box are
// remembered per user under one key per question (HKEY_CURRENT_USER,
// DWORD values "DontWarn" and "UserChoice"); a remembered Yes with the box
// set skips the dialog. UI thread only.
#pragma once

#include <string>

#include "platform/win32_types.h"
#include "ui/dialog_model.h"

namespace vemo::controls::ports {

// The remembered answers' keys.
inline constexpr const char* kRemovePortKey = "SOFTWARE\\Tessovar\\Vemo Configuration\\RemovePort";
inline constexpr const char* kDisablePortKey = "SOFTWARE\\Tessovar\\Vemo Configuration\\DisablePort";

class CConfirmDialog : public ui::DialogModel {
public:
    static constexpr int kTemplate = 206;
    enum Field { Yes = 1, No = 2, Message = 246, DontShow = 245 };

    // Reads the remembered values of `keyPath`.
    CConfirmDialog(std::string keyPath, std::string caption, std::string message, std::string yesText,
        std::string noText);

    // Whether the dialog is to be shown: not when the box was set with a
    // Yes remembered.
    bool MustAsk() const { return DontWarn == 0 || UserChoice != 0; }
    // Asks when it must (the warning beep first); UserChoice then holds the
    // answer: 0 Yes, 1 No.
    void Run(ui::Prompts& prompts);
    void clicked(int id) override;

    DWORD DontWarn = 0;
    SHORT UserChoice = -1;

private:
    void answer(SHORT choice);

    std::string keyPath_;
    bool answered_ = false;
};

} // namespace vemo::controls::ports
