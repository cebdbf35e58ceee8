// CPimoDlg: the seven Browse buttons. Each asks a file picker with its
// filter as the system writes it; the picker starts in the folder of the
// configured path, else in the folder it chose last. The chosen path goes
// into the edit as it is (the engine gets it as given, never through a
// shell or a format). Our pickers never change the process's current
// folder, so the program's working folder stays current.
#include <filesystem>

#include "pimo/frontend/PimoDlg.h"

namespace vemo::pimo {

struct CPimoDlg::BrowseRow {
    enum class Kind { Open, Save, OpenForDownload };
    int button;
    int edit;
    Kind kind;
    const char* defaultExtension;
    const char* filter;
};

// clang-format off
const std::array<CPimoDlg::BrowseRow, 7> CPimoDlg::kBrowseRows = {{
    {kBrowsePlainIni, kPlainIniPath, BrowseRow::Kind::Open, "",
        "Ini file (*.ini; *.zsnv)|*.ini; *.zsnv|All file (*.*)|*.*||"},
    {kBrowseScript, kScriptPath, BrowseRow::Kind::Open, "",
        "Python file (*.py; *.zip; *.zzcs)|*.py; *.zip; *.zzcs|All file (*.*)|*.*||"},
    {kBrowsePimo, kPimoPath, BrowseRow::Kind::OpenForDownload, ".pm",
        "Pimo file (*.pm)|*.pm|All file (*.*)|*.*||"},
    {kBrowseContent, kContentPath, BrowseRow::Kind::Save, ".ini",
        "NVContentIni file (*.ini; *.zsnv)|*.ini; *.zsnv|All file (*.*)|*.*||"},
    {kBrowseEfs, kEfsPath, BrowseRow::Kind::Open, "",
        "EFS zip file (*.zip; *.zzefs)|*.zip; *.zzefs|All file (*.*)|*.*||"},
    {kBrowseCefs, kCefsPath, BrowseRow::Kind::Open, "",
        "CEFS file (*.mbn; *.bin; *.zvcefs)|*.mbn; *.bin; *.zvcefs|All file (*.*)|*.*||"},
    {kBrowsePartition, kPartitionPath, BrowseRow::Kind::Open, "",
        "Partition file (*.mbn; *.zpart)|*.mbn; *.Zpart|All file (*.*)|*.*||"},
}};
// clang-format on

bool CPimoDlg::Browse(int button)
{
    std::size_t index = 0;
    while (index < kBrowseRows.size() && kBrowseRows[index].button != button) {
        ++index;
    }
    if (index == kBrowseRows.size()) {
        return false;
    }
    const BrowseRow& row = kBrowseRows[index];
    UpdateData(true);
    ui::FileRequest request;
    bool open = row.kind == BrowseRow::Kind::Open;
    if (row.kind == BrowseRow::Kind::OpenForDownload) {
        // The pm file is read when it is downloaded and written when a
        // conversion saves into it.
        open = m_Values.nvMode == 1 || m_Values.saveChoice == 0;
    }
    request.kind = open ? ui::FileRequest::Kind::Open : ui::FileRequest::Kind::Save;
    request.flags = ui::kOfnHideReadOnly | ui::kOfnOverwritePrompt | (open ? ui::kOfnFileMustExist : 0u);
    request.filter = row.filter;
    request.defaultExtension = row.defaultExtension;
    const std::string& configured = ValueOf(row.edit);
    const std::string folder = std::filesystem::path(configured).parent_path().string();
    request.initialFolder = folder.empty() ? m_asLastFolder[index] : folder;
    const std::optional<std::string> chosen = m_Prompts.chooseFile(request);
    if (!chosen) {
        return false;
    }
    ValueOf(row.edit) = *chosen;
    setText(row.edit, *chosen);
    const std::string chosenFolder = std::filesystem::path(*chosen).parent_path().string();
    if (!chosenFolder.empty()) {
        m_asLastFolder[index] = chosenFolder;
    }
    return true;
}

} // namespace vemo::pimo
