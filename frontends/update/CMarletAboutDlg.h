// The update program's About box (dialog 100, "About Marlet"): the version
// label and OK. Dialog's thread.
#pragma once

#include <string>

#include "ui/dialog_model.h"

class CMarletAboutDlg : public vemo::ui::DialogModel {
public:
    static constexpr int IDD = 100;
    static constexpr int kVersionLabel = 1025;
    static constexpr int kOk = kOkId;
    // `version`: the program's version text for instance 1.
    explicit CMarletAboutDlg(const std::string& version)
        : DialogModel("About Marlet",
            {{kVersionLabel, vemo::ui::Control{vemo::ui::Control::Kind::Text, "Marlet FU v. " + version}},
                {kOk, vemo::ui::Control{vemo::ui::Control::Kind::Button, "OK"}}})
    {
    }
    void clicked(int id) override
    {
        if (id == kOk || id == kCancelId) {
            end(kOk);
        }
    }
};
