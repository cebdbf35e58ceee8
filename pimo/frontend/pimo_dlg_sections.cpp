// CPimoDlg: the check boxes and radio buttons of the sections, each
// enabling what its choice needs and then reading the controls into the
// values.
#include "pimo/frontend/PimoDlg.h"

namespace vemo::pimo {

// Each id gets the same enabled state through its own call, so the order of the ids has no effect.
void CPimoDlg::EnableIds(std::initializer_list<int> ids, bool enable)
{
    for (const int id : ids) {
        setEnabled(id, enable);
    }
}

void CPimoDlg::EnablePlainIniAndScript(bool enable)
{
    EnableIds({kPlainIniPath, kBrowsePlainIni, kScriptPath, kBrowseScript}, enable);
}

void CPimoDlg::EnablePimoFile(bool enable)
{
    EnableIds({kPimoPath, kBrowsePimo}, enable);
}

// Radio pairs are kept by hand: the chosen button is checked and its partner cleared, so exactly
// one of the pair reads as checked.
void CPimoDlg::SetRadio(int on, int off)
{
    setChecked(on, true);
    setChecked(off, false);
}

void CPimoDlg::OnCefs()
{
    EnableIds({kCefsPath, kBrowseCefs, kPartitionPath, kBrowsePartition}, control(kCefs).checked);
    UpdateData(true);
}

void CPimoDlg::OnEfs()
{
    EnableIds({kEfsPath, kBrowseEfs}, control(kEfs).checked);
    UpdateData(true);
}

void CPimoDlg::OnSpc()
{
    setEnabled(kSpcEdit, control(kSpc).checked);
    UpdateData(true);
}

void CPimoDlg::OnBackup(int choice)
{
    // Choice 0 checks kBackupAll and clears kBackupList; any other value, such as 1, does the
    // reverse.
    SetRadio(choice == 0 ? kBackupAll : kBackupList, choice == 0 ? kBackupList : kBackupAll);
    UpdateData(true);
}

void CPimoDlg::OnNvItems()
{
    // Both radio states are read before anything is enabled, and they are read even when NV items
    // is unchecked.
    const bool convert = control(kConvertMode).checked;
    const bool save = control(kToPimoFile).checked;
    if (control(kNvItems).checked) {
        if (control(kFirstPhoneCom).checked) {
            EnableIds({kConvertMode, kPimoFileMode}, true);
            if (convert) {
                EnableIds({kToPhone, kToPimoFile}, true);
                EnablePlainIniAndScript(true);
            }
            // The pm file is needed when it is downloaded (pm-file mode) or when a conversion
            // saves into it; conversion to the phone leaves it disabled.
            EnablePimoFile(!convert || save);
        } else {
            // Without the first phone's port, only pm-file mode is offered, and the pm file is
            // always needed.
            setEnabled(kPimoFileMode, true);
            EnablePimoFile(true);
        }
    } else {
        EnableIds({kConvertMode, kPimoFileMode, kToPhone, kToPimoFile}, false);
        // The upload still reads the plain ini with its script.
        EnablePlainIniAndScript(control(kUpload).checked);
        EnablePimoFile(false);
    }
    // Every handler ends by reading the controls, so the values that "Do it !" reads follow the
    // enabling just done.
    UpdateData(true);
}

void CPimoDlg::OnConvertMode()
{
    SetRadio(kConvertMode, kPimoFileMode);
    EnableIds({kToPhone, kToPimoFile}, true);
    EnablePlainIniAndScript(true);
    EnablePimoFile(control(kToPimoFile).checked);
    UpdateData(true);
}

void CPimoDlg::OnPimoFileMode()
{
    SetRadio(kPimoFileMode, kConvertMode);
    EnableIds({kToPhone, kToPimoFile}, false);
    // The plain ini and script stay enabled while the upload is checked, because the upload reads
    // them.
    if (!control(kUpload).checked) {
        EnablePlainIniAndScript(false);
    }
    EnablePimoFile(true);
    UpdateData(true);
}

void CPimoDlg::OnSaveChoice(int choice)
{
    SetRadio(choice == 0 ? kToPhone : kToPimoFile, choice == 0 ? kToPimoFile : kToPhone);
    EnablePimoFile(choice == 1);
    UpdateData(true);
}

void CPimoDlg::OnUpload()
{
    if (control(kUpload).checked) {
        EnableIds({kContentPath, kBrowseContent}, true);
        EnablePlainIniAndScript(true);
    } else {
        EnableIds({kContentPath, kBrowseContent}, false);
        // The plain ini and script are disabled only when no NV conversion needs them, that is
        // when NV items is off or pm-file mode is chosen.
        if (!control(kNvItems).checked || control(kPimoFileMode).checked) {
            EnablePlainIniAndScript(false);
        }
    }
    UpdateData(true);
}

void CPimoDlg::OnFirstPhoneCom()
{
    if (!control(kFirstPhoneCom).checked) {
        EnableIds({kPort, kConvertMode, kUpload}, false);
        // pm-file mode and no upload: what the first phone's port cannot do.
        SetRadio(kPimoFileMode, kConvertMode);
        setChecked(kUpload, false);
        EnableIds({kToPhone, kToPimoFile, kContentPath, kBrowseContent}, false);
        EnablePlainIniAndScript(false);
        EnablePimoFile(control(kNvItems).checked);
    } else {
        // The convert radio comes back only when NV items is checked; pm-file mode stays selected
        // until the user picks conversion again.
        EnableIds({kPort, kUpload}, true);
        if (control(kNvItems).checked) {
            setEnabled(kConvertMode, true);
        }
    }
    UpdateData(true);
}

} // namespace vemo::pimo
