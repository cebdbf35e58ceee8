// CPimoDlg: the model of the full main dialog (template 130), in which the
// user picks the operations of one run and their files, chooses the COM
// port and starts the run with "Do it !". The dialog module makes it on its
// module thread, which handles every control (ui's thread rule); the run's
// commands go out through the dialog module's senders, and its questions
// (the overwrite question, the date-and-time reminder, the file pickers)
// through Prompts. No accepted command line makes it: the start-up rule
// refuses the forms that would (see the folder's README).
// Files: PimoDlg.cpp (controls, values, messages, Cancel), pimo_dlg_sections.cpp
// (the check box and radio button handlers), pimo_dlg_browse.cpp (the pickers),
// pimo_dlg_run.cpp ("Do it !", the port list).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "pimo/frontend/MessageLines.h"
#include "pimo/frontend/pimo_command_line.h"
#include "ui/dialog_model.h"

namespace vemo::pimo {

class CPimoDlgModule;

class CPimoDlg : public ui::DialogModel {
public:
    // Controls of template 130.
    static constexpr int kDoIt = 1000;
    static constexpr int kCancel = 1001;
    static constexpr int kCefsPath = 1002;
    static constexpr int kBrowsePlainIni = 1003;
    static constexpr int kBrowseScript = 1004;
    static constexpr int kBrowseEfs = 1006;
    static constexpr int kPlainIniPath = 1009;
    static constexpr int kScriptPath = 1010;
    static constexpr int kPimoPath = 1012;
    static constexpr int kEfsPath = 1014;
    static constexpr int kSpcEdit = 1015;
    static constexpr int kContentPath = 1016;
    static constexpr int kUpload = 1018;
    static constexpr int kEfs = 1019;
    static constexpr int kConvertMode = 1020;
    static constexpr int kPimoFileMode = 1021;
    static constexpr int kBackupAll = 1022;
    static constexpr int kBackupList = 1023;
    static constexpr int kProgress = 1028;
    static constexpr int kPort = 1029;
    static constexpr int kSpc = 1037;
    static constexpr int kNvItems = 1040;
    static constexpr int kBrowsePimo = 1043;
    static constexpr int kBrowseCefs = 1044;
    static constexpr int kBrowseContent = 1045;
    static constexpr int kFirstPhoneCom = 1047;
    static constexpr int kMessages = 1048;
    static constexpr int kCefs = 1049;
    static constexpr int kBrowsePartition = 1050;
    static constexpr int kAutoConnect = 1051;
    static constexpr int kPartitionPath = 1052;
    static constexpr int kToPhone = 1057;
    static constexpr int kToPimoFile = 1058;
    static constexpr int kVersion = 1100; // the static "PIMO Tool  v.1.2.5.6" (no id of its own)

    // Longest message kept on one line.
    static constexpr std::size_t kLineLimit = 75;
    // The machine-hive setting that holds the default service programming code.
    static constexpr const char* kSpcKey = "SOFTWARE\\Tessovar\\Vemo\\2.0\\Service";
    static constexpr const char* kSpcValue = "Default SPC";

    // The ten texts of the run come from `texts` (plain ini, script, pm file,
    // EFS zip, content ini, port, NV unpack folder, EFS unpack folder, CEFS
    // image, partition file). Tells `module` that a main dialog exists.
    CPimoDlg(CPimoDlgModule& module, ui::Prompts& prompts, const CPimoRunSettings& texts);
    ~CPimoDlg() override;

    // WM_SHOWWINDOW: the NV radios, the path edits with their Browse
    // buttons and the SPC edit disabled; the title "PIMO :<instance>".
    void OnShowWindow();

    void clicked(int id) override;
    void rowSelected(int id, int row) override;
    void droppedDown(int id) override;

    // The message list: line 0 is the activity line, the newest message below it.
    void AddMessage(const std::string& text);
    void SetActivityLine(const std::string& text);
    std::string ActivityLine() const { return m_Lines.ActivityLine(); }
    const std::vector<std::string>& Lines() const { return m_Lines.Lines(); }
    void SetProgressRange(int range);
    void SetProgressPos(int position);
    // The connected port, as the connection wait reports it.
    void SetPortText(const std::string& port);

    // UpdateData: true reads the controls into the values, false writes
    // the values into the controls.
    void UpdateData(bool save);

    // What the environment answers; the program's by default, tests' own.
    std::function<bool()> m_CheckPortConflict;
    std::function<int()> m_InstanceNumber;
    std::function<void()> m_CloseMainWindow;

    // The values (after UpdateData(true)).
    struct Values {
        std::string plainIni, script, pimoFile, efsZip, contentIni, port, nvUnpack, efsUnpack, cefsImage, partition;
        std::string spc; // a secret: never logged, shown only masked
        int nvMode = 0; // 0 convert a plain ini, 1 download a pm file
        int saveChoice = 0; // after a conversion: 0 to the phone, 1 into a pm file
        int backupChoice = 1; // around a CEFS download: 0 all NV items, 1 those of the NV list
        bool cefs = false, efs = false, nvItems = false, upload = false, useSpc = false;
        bool firstPhoneCom = true;
    };
    const Values& GetValues() const { return m_Values; }
    // The last folder of each of the seven pickers, in Browse-table order.
    const std::array<std::string, 7>& LastFolders() const { return m_asLastFolder; }

private:
    struct BrowseRow;
    static const std::array<BrowseRow, 7> kBrowseRows;

    // Handlers of the sections (pimo_dlg_sections.cpp).
    void OnCefs();
    void OnEfs();
    void OnSpc();
    void OnBackup(int choice);
    void OnNvItems();
    void OnConvertMode();
    void OnPimoFileMode();
    void OnSaveChoice(int choice);
    void OnUpload();
    void OnFirstPhoneCom();
    void EnableIds(std::initializer_list<int> ids, bool enable);
    void EnablePlainIniAndScript(bool enable);
    void EnablePimoFile(bool enable);
    void SetRadio(int on, int off);

    // The pickers (pimo_dlg_browse.cpp); true when a file was chosen.
    bool Browse(int button);

    // "Do it !" and the port list (pimo_dlg_run.cpp).
    void OnDoIt();
    void OnCancel();
    void RefillPortList(bool clearText);
    // The date-and-time reminder; true for "YES".
    bool ConfirmDateAndTime();
    // The overwrite question for an existing output file; false ends the run.
    bool ConfirmOverwrite(int button, std::string Values::*path);

    void PublishLines();
    std::string& ValueOf(int edit);

    CPimoDlgModule& m_Module;
    ui::Prompts& m_Prompts;
    Values m_Values;
    std::array<std::string, 7> m_asLastFolder;
    std::string m_sWorkingFolder;
    MessageLines m_Lines{kLineLimit};
};

} // namespace vemo::pimo
