/*
 * Builds and drives the model of the full main dialog: the control list with its starting texts
 * and the stored default SPC, the layout groups, the dispatch of clicks, the message list and
 * progress bar, and the copying between controls and Values. The constructor fills Values from the
 * run settings, points the environment hooks at the running application, and tells the dialog
 * module that a main dialog exists; the destructor takes that back. UpdateData moves values in
 * both directions through three tables (edits, check boxes, radio pairs), and Cancel either aborts
 * a busy engine step or asks the program to close.
 */
#include "pimo/frontend/PimoDlg.h"

#include <filesystem>

#include "pimo/engine/RegistryKey.h"
#include "pimo/frontend/InstanceTable.h"
#include "pimo/frontend/PimoApp.h"
#include "pimo/frontend/PimoDlgModule.h"
#include "pimo/frontend/PimoDllModule.h"
#include "pimo/frontend/pimo_pause.h"

namespace vemo::pimo {

namespace {
using Kind = ui::Control::Kind;

// Small builders for the template: each pairs a control id with a kind and its text, and sets the
// label or the checked state where one is given.
ui::ControlSpec edit(int id, const char* label, const std::string& text)
{
    ui::Control control{Kind::Edit, text};
    control.label = label;
    return {id, control};
}
ui::ControlSpec button(int id, const char* text)
{
    return {id, {Kind::Button, text}};
}
ui::ControlSpec check(int id, const char* text, bool checked = false)
{
    ui::Control control{Kind::Check, text};
    control.checked = checked;
    return {id, control};
}
ui::ControlSpec radio(int id, const char* text, bool checked)
{
    ui::Control control{Kind::Radio, text};
    control.checked = checked;
    return {id, control};
}

// Its checked state still reaches Values::firstPhoneCom through UpdateData(true), even though the
// user never sees the box.
ui::Control HiddenCheck(const char* text)
{
    ui::Control control{Kind::Check, text};
    control.enabled = false;
    control.checked = true;
    control.hidden = true;
    return control;
}

// The default service programming code: a secret, so a setting of the
// machine written at installation, never a text of the program. Missing,
// the code starts empty.
std::string DefaultSpc()
{
    CRegistryKey key(HKEY_LOCAL_MACHINE);
    std::string spc;
    // The value is read only when the key opens; otherwise the empty string goes back and the SPC
    // edit starts blank.
    if (key.Open(HKEY_LOCAL_MACHINE, CPimoDlg::kSpcKey)) {
        key.ReadString(CPimoDlg::kSpcValue, spc);
    }
    return spc;
}

// The path edits and the port combo start with the run settings' texts, and the SPC edit is masked
// so the code is never shown in clear.
std::vector<ui::ControlSpec> Template130(const CPimoRunSettings& texts, const std::string& spc)
{
    using D = CPimoDlg;
    ui::Control spcEdit{Kind::Edit, spc};
    spcEdit.masked = true;
    ui::Control port{Kind::Combo, texts.m_sPort};
    port.label = "ComPort";
    ui::Control messages{Kind::List};
    messages.columns = {"Messages"};
    // The radios that start checked (the NV list, convert, to phone) match the Values defaults, so
    // UpdateData(true) before any click gives backupChoice 1, nvMode 0 and saveChoice 0.
    return {
        check(D::kCefs, "Download CEFS"),
        edit(D::kCefsPath, "CEFS file path:", texts.m_sCefsImage),
        button(D::kBrowseCefs, "Browse"),
        edit(D::kPartitionPath, "Partition file name:", texts.m_sPartitionFile),
        button(D::kBrowsePartition, "Browse"),
        radio(D::kBackupAll, "backup/restore all NVItems", false),
        radio(D::kBackupList, "backup/restore NVItems from", true),
        {1101, {Kind::Text, "device_specific file"}},
        check(D::kEfs, "Download EFS"),
        edit(D::kEfsPath, "EFS file path:", texts.m_sEfsZip),
        button(D::kBrowseEfs, "Browse"),
        check(D::kNvItems, "Download NV-items"),
        radio(D::kConvertMode, "Convert NV-items and:", true),
        radio(D::kPimoFileMode, "Download PIMO file", false),
        radio(D::kToPhone, "download to phone", true),
        radio(D::kToPimoFile, "save to PIMO file", false),
        edit(D::kPlainIniPath, "PlainIni file path:", texts.m_sPlainIni),
        button(D::kBrowsePlainIni, "Browse"),
        edit(D::kScriptPath, "ProductSpecifics file path:", texts.m_sScript),
        button(D::kBrowseScript, "Browse"),
        edit(D::kPimoPath, "PIMO.pm file path:", texts.m_sPimoFile),
        button(D::kBrowsePimo, "Browse"),
        check(D::kUpload, "Upload NVContentIni file"),
        edit(D::kContentPath, "NVContentIni file path:", texts.m_sNvContentFile),
        button(D::kBrowseContent, "Browse"),
        {D::kPort, port},
        button(D::kAutoConnect, "AutoPhoneConnect"),
        check(D::kSpc, "SPC"),
        {D::kSpcEdit, spcEdit},
        // Hidden from the user and disabled: on, as the program uses it.
        {D::kFirstPhoneCom, HiddenCheck("1st Phone Com")},
        {D::kMessages, messages},
        {D::kProgress, {Kind::Progress}},
        button(D::kDoIt, "Do it !"),
        button(D::kCancel, "Cancel"),
        {D::kVersion, {Kind::Text, "PIMO Tool  v.1.2.5.6"}},
    };
}
} // namespace

CPimoDlg::CPimoDlg(CPimoDlgModule& module, ui::Prompts& prompts, const CPimoRunSettings& texts)
    : ui::DialogModel("PIMO", Template130(texts, DefaultSpc()))
    , m_Module(module)
    , m_Prompts(prompts)
{
    m_Values.plainIni = texts.m_sPlainIni;
    m_Values.script = texts.m_sScript;
    m_Values.pimoFile = texts.m_sPimoFile;
    m_Values.efsZip = texts.m_sEfsZip;
    m_Values.contentIni = texts.m_sNvContentFile;
    m_Values.port = texts.m_sPort;
    m_Values.nvUnpack = texts.m_sNvUnpackFolder;
    m_Values.efsUnpack = texts.m_sEfsUnpackFolder;
    m_Values.cefsImage = texts.m_sCefsImage;
    m_Values.partition = texts.m_sPartitionFile;
    // DefaultSpc runs only once; the value reaches m_Values through the SPC edit's text.
    m_Values.spc = control(kSpcEdit).text;
    std::error_code error;
    // The error_code overload returns an empty path on failure instead of throwing, so the working
    // folder and all seven last folders may then be empty.
    m_sWorkingFolder = std::filesystem::current_path(error).string();
    m_asLastFolder.fill(m_sWorkingFolder);
    setLayout({334, 330,
        {
            {"", {kCefs, kCefsPath, kBrowseCefs, kPartitionPath, kBrowsePartition, kBackupAll, kBackupList, 1101}},
            {"", {kEfs, kEfsPath, kBrowseEfs}},
            {"",
                {kNvItems, kConvertMode, kToPhone, kToPimoFile, kPimoFileMode, kPlainIniPath, kBrowsePlainIni,
                    kScriptPath, kBrowseScript, kPimoPath, kBrowsePimo}},
            {"", {kUpload, kContentPath, kBrowseContent}},
            {"", {kPort, kAutoConnect, kSpc, kSpcEdit, kFirstPhoneCom}},
            {"", {kMessages}},
            {"", {kProgress}},
            {"", {kVersion, kDoIt, kCancel}},
        }});
    // The application is looked up at each call, not when the dialog is built; without one there
    // is no conflict and the instance number is 1.
    m_CheckPortConflict = [] {
        CPimoApp* app = GetPimoApp();
        return app != nullptr && app->CheckPortConflict();
    };
    m_InstanceNumber = [] {
        CPimoApp* app = GetPimoApp();
        return app != nullptr && app->m_pInstanceTable ? app->m_pInstanceTable->GetInstanceNumber() : 1;
    };
    // m_CloseProgram is checked when the hook runs, so a module with no close handler makes Cancel
    // do nothing.
    m_CloseMainWindow = [this] {
        if (m_Module.m_CloseProgram) {
            m_Module.m_CloseProgram();
        }
    };
    // The list control gets its rows, even an empty set, before the module hears that the dialog
    // exists.
    PublishLines();
    m_Module.SetMainDialogExists(true);
}

CPimoDlg::~CPimoDlg()
{
    m_Module.SetMainDialogExists(false);
}

void CPimoDlg::OnShowWindow()
{
    EnableIds({kConvertMode, kPimoFileMode, kToPhone, kToPimoFile, kSpcEdit}, false);
    for (const int id : {kCefsPath, kPartitionPath, kEfsPath, kPlainIniPath, kScriptPath, kPimoPath, kContentPath,
             kBrowseCefs, kBrowsePartition, kBrowseEfs, kBrowsePlainIni, kBrowseScript, kBrowsePimo, kBrowseContent}) {
        setEnabled(id, false);
    }
    // For instance 2 the caption reads "PIMO :2"; if a test clears the hook, the caption falls
    // back to 1.
    setCaption("PIMO :" + std::to_string(m_InstanceNumber ? m_InstanceNumber() : 1));
}

void CPimoDlg::clicked(int id)
{
    switch (id) {
    case kCefs: OnCefs(); break;
    case kEfs: OnEfs(); break;
    case kSpc: OnSpc(); break;
    case kBackupAll: OnBackup(0); break;
    case kBackupList: OnBackup(1); break;
    case kNvItems: OnNvItems(); break;
    case kConvertMode: OnConvertMode(); break;
    case kPimoFileMode: OnPimoFileMode(); break;
    case kToPhone: OnSaveChoice(0); break;
    case kToPimoFile: OnSaveChoice(1); break;
    case kUpload: OnUpload(); break;
    case kFirstPhoneCom: OnFirstPhoneCom(); break;
    // The dialog module receives the fixed argument "auto" and does the connecting; the dialog
    // itself changes nothing.
    case kAutoConnect: m_Module.SendAutoConnect("auto"); break;
    case kDoIt: OnDoIt(); break;
    case kCancel: OnCancel(); break;
    // Even when Cancel has only aborted a busy step and paused, the dialog still ends with
    // kCancelId.
    case kCancelId:
        // Closing the window runs Cancel first.
        OnCancel();
        end(kCancelId);
        break;
    default:
        // Every id not listed here goes to Browse; only when it reports a chosen file are all the
        // controls read back into the values.
        if (Browse(id)) {
            UpdateData(true);
        }
        break;
    }
}

void CPimoDlg::AddMessage(const std::string& text)
{
    m_Lines.Add(text);
    // Every change republishes all the rows, so the control always mirrors m_Lines as a whole.
    PublishLines();
}

void CPimoDlg::SetActivityLine(const std::string& text)
{
    m_Lines.SetActivity(text);
    PublishLines();
}

void CPimoDlg::PublishLines()
{
    setRows(kMessages, m_Lines.Rows());
}

void CPimoDlg::SetProgressRange(int range)
{
    // The bar's limits travel as two 16-bit values.
    const ui::Control& bar = control(kProgress);
    // The current position stays; a range of 70000 keeps only its low 16 bits and becomes 4464.
    setProgress(kProgress, bar.position, range & 0xFFFF);
}

void CPimoDlg::SetProgressPos(int position)
{
    // Only the position changes; the range the bar already holds stays.
    setProgress(kProgress, position, control(kProgress).range);
}

void CPimoDlg::SetPortText(const std::string& port)
{
    m_Values.port = port;
    // This writes every value into its control, not just the port, so any edit not yet saved with
    // UpdateData(true) is replaced by the stored value.
    UpdateData(false);
}

std::string& CPimoDlg::ValueOf(int edit)
{
    switch (edit) {
    case kCefsPath: return m_Values.cefsImage;
    case kPartitionPath: return m_Values.partition;
    case kEfsPath: return m_Values.efsZip;
    case kPlainIniPath: return m_Values.plainIni;
    case kScriptPath: return m_Values.script;
    case kPimoPath: return m_Values.pimoFile;
    case kContentPath: return m_Values.contentIni;
    case kSpcEdit: return m_Values.spc;
    // Any id not listed, kPort among them, maps to the port, which is how the port takes part in
    // the kEdits table.
    default: return m_Values.port;
    }
}

void CPimoDlg::UpdateData(bool save)
{
    static constexpr int kEdits[] = {kCefsPath, kPartitionPath, kEfsPath, kPlainIniPath, kScriptPath, kPimoPath,
        kContentPath, kSpcEdit, kPort};
    struct Check {
        int id;
        bool Values::*value;
    };
    static constexpr Check kChecks[] = {{kCefs, &Values::cefs}, {kEfs, &Values::efs}, {kNvItems, &Values::nvItems},
        {kUpload, &Values::upload}, {kSpc, &Values::useSpc}, {kFirstPhoneCom, &Values::firstPhoneCom}};
    struct Radio {
        int first, second;
        int Values::*value;
    };
    static constexpr Radio kRadios[] = {{kConvertMode, kPimoFileMode, &Values::nvMode},
        {kToPhone, kToPimoFile, &Values::saveChoice}, {kBackupAll, kBackupList, &Values::backupChoice}};
    if (save) {
        for (const int id : kEdits) {
            ValueOf(id) = control(id).text;
        }
        for (const auto& c : kChecks) {
            m_Values.*c.value = control(c.id).checked;
        }
        for (const auto& r : kRadios) {
            // A pair is stored as 1 only when its second button is checked; with kToPimoFile
            // checked, saveChoice becomes 1.
            m_Values.*r.value = control(r.second).checked ? 1 : 0;
        }
    } else {
        for (const int id : kEdits) {
            setText(id, ValueOf(id));
        }
        for (const auto& c : kChecks) {
            setChecked(c.id, m_Values.*c.value);
        }
        for (const auto& r : kRadios) {
            // A value other than 0 or 1 leaves both buttons of the pair unchecked.
            setChecked(r.first, m_Values.*r.value == 0);
            setChecked(r.second, m_Values.*r.value == 1);
        }
    }
}

void CPimoDlg::OnCancel()
{
    CPimoDllModule* engine = m_Module.GetEngineModule();
    // A busy engine is aborted only if its engine is open; in both cases the message and the pause
    // follow, and the window stays open.
    if (engine != nullptr && engine->m_bBusy.load()) {
        if (engine->m_bEngineOpen.load()) {
            m_Module.AbortOperation();
        }
        AddMessage("Operation aborted");
        Pause(1000);
        return;
    }
    // With no engine module, or one not busy, Cancel asks the program to close.
    if (m_CloseMainWindow) {
        m_CloseMainWindow();
    }
}

} // namespace vemo::pimo
