/*
 * Implements the update program's main dialog model: the control table and layout for the
 * connection, nine image slots, the NV item file with its BRT, ZRN or CNV form, and the actions.
 * Handlers, chosen by control id, browse for files, fill slots from a folder, fit the NV file name
 * to the form and instance, or pass port commands to m_connection. Picking or leaving the modem
 * image path starts a thread that waits while the dialog is busy, then posts the image's model
 * marker text to the dialog's loop. The destructor stops runs, then wakes and joins every scan.
 */
#include "frontends/update/CMarletDlg.h"

#include "frontends/update/CMarletRun.h"
#include "frontends/update/MarletDownloadLog.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <system_error>

#include "frontends/common/program_folder.h"
#include "platform/ascii_case.h"
#include "platform/file.h"
#include "platform/file_mapping.h"
#include "platform/folders.h"
#include "ui/CFolderDialog.h"

using vemo::ui::Control;
using vemo::ui::ControlSpec;
using Kind = vemo::ui::Control::Kind;
namespace ids = marlet_ids;

// One row per image slot, in the order the kSlot index constants and kTestOrder refer to: the ids
// of its check box, path field and Browse button, the check box text, the browse title, the
// default file name, the browse pattern and the one or two extensions LoadImagesFromDirectory
// matches.
const std::array<ImageSlot, kImageSlotCount> kImageSlots = {{
    {1012, 1013, 1014, "Partition table", "Browse for Partition Table", "partition.mbn", "*.Zpart", ".zpart", nullptr,
        1},
    {1009, 1010, 1011, "OTP Boot loader", "Browse for OTP Boot Loader", "obl.mbn", "*.Zobl", ".zobl", nullptr, 1024},
    {1015, 1016, 1017, "Pri Boot loader", "Browse for Primary Boot Loader", "pbl.mbn", "*.Zpbl", ".zpbl", nullptr, 2},
    {1021, 1022, 1023, "Sec Boot loader", "Browse for Secondary Boot Loader", "zrsbl.mbn", "*.Zrsbl", ".zrsbl", nullptr,
        4},
    {1018, 1019, 1020, "Sec Boot loader header", "Browse for Secondary Boot Loader Header", "zrsblhd_cfgdata.mbn",
        "*.Zrsblhd", ".zrsblhd", nullptr, 8},
    {1033, 1034, 1035, "OEM Sec Boot loader", "Browse for OEM Secondary Boot Loader", "oemsbl.mbn", "*.Zoemsbl",
        ".zoemsbl", nullptr, 16},
    // Loaded by the extension its browse pattern names as well as by the
    // shorter one the program always took.
    {1030, 1031, 1032, "OEM Sec Boot loader header", "Browse for OEM Secondary Boot Loader Header", "oemsblhd.mbn",
        "*.Zoemsblhd", ".zoemsbhd", ".zoemsblhd", 32},
    {1039, 1040, 1041, "Rulo Modem Image", "Browse for Rulo Modem Image", "rulo.mbn", "*.Zapp", ".zapp", nullptr, 64},
    {1036, 1037, 1038, "Rulo Modem Image header", "Browse for Rulo Modem Image Header", "rulohd.mbn", "*.Zapphd",
        ".zapphd", nullptr, 128},
}};

namespace {

constexpr char kMarker[] = "V3318K-PXA";
// sizeof counts the terminating NUL, so this is the number of marker characters actually searched
// for.
constexpr std::size_t kMarkerLength = sizeof(kMarker) - 1;
constexpr unsigned kFileDialogFlags = vemo::ui::kOfnHideReadOnly | vemo::ui::kOfnOverwritePrompt;
constexpr std::size_t kEditLimit = 260; // what the handlers read of a path field

// The extension of a file name: from its last dot, or empty.
std::string extensionOf(const std::string& name)
{
    // Example: "a.b.mbn" gives ".mbn" and "readme" gives empty text; callers pass a bare file
    // name, so a dot in a folder name is never seen here.
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::vector<ControlSpec> controlTable()
{
    const auto text = [](std::string value) { return Control{Kind::Text, std::move(value)}; };
    const auto button = [](std::string value, bool enabled = true) {
        Control made{Kind::Button, std::move(value)};
        made.enabled = enabled;
        return made;
    };
    // Download, NV Backup and NV Restore start disabled; the Override Partition Table check box
    // and the Calibration button below are added hidden.
    std::vector<ControlSpec> table = {
        {ids::kComPort, text("")},
        {ids::kStatus, text("Disconnected")},
        {ids::kModel, text("")},
        {ids::kChangePort, button("Change Port")},
        {ids::kClone, button("Clone")},
        {ids::kNewVersionLabel, text("New version:")},
        {ids::kMarker, text("")},
        {ids::kLoadFromDirectory, button("Load from directory")},
        {ids::kNvItemFile, Control{Kind::Check, "NV Item File:"}},
        {ids::kNvPath, Control{Kind::Edit}},
        {ids::kNvBrowse, button("Browse")},
        {ids::kNvFormLabel, text("NV item backup format:")},
        {ids::kNvFormGroup, Control{Kind::Group}},
        {ids::kBrt, Control{Kind::Radio, "BRT"}},
        {ids::kZrn, Control{Kind::Radio, "ZRN"}},
        {ids::kCnv, Control{Kind::Radio, "CNV"}},
        {ids::kEmergency, Control{Kind::Check, "Emergency download"}},
        {ids::kDownload, button("Download", false)},
        {ids::kNvBackup, button("NV Backup", false)},
        {ids::kNvRestore, button("NV Restore", false)},
        {ids::kHelp, button("Help")},
        {ids::kAbout, button("About")},
        {ids::kClose, button("Close")},
        {ids::kCloseAll, button("Close All")},
    };
    Control override{Kind::Check, "Override Partition Table"};
    override.hidden = true;
    table.push_back({ids::kOverridePartition, override});
    Control calibration = button("Calibration", false);
    calibration.hidden = true;
    table.push_back({ids::kCalibration, calibration});
    // Each slot adds three controls in table order: its check box, its path field and its Browse
    // button.
    for (const ImageSlot& slot : kImageSlots) {
        Control check{Kind::Check, slot.checkText};
        Control path{Kind::Edit};
        // The partition table's check box and field are disabled in the template.
        check.enabled = path.enabled = slot.check != 1012;
        table.push_back({slot.check, check});
        table.push_back({slot.path, path});
        table.push_back({slot.browse, button("Browse")});
    }
    return table;
}

// The template's arrangement: the connection, the images, the NV file and
// its form, the actions.
vemo::ui::DialogLayout layoutOf()
{
    vemo::ui::DialogLayout layout;
    layout.width = 331;
    layout.height = 313;
    // Groups go in the order pushed: connection, images, NV file, NV form radios, then the action
    // buttons.
    layout.groups.push_back({{}, {ids::kComPort, ids::kStatus, ids::kModel, ids::kChangePort, ids::kClone}});
    vemo::ui::DialogLayout::Group images;
    images.ids = {ids::kNewVersionLabel, ids::kMarker};
    for (const std::size_t index : {0, 1, 2, 3, 4, 5, 6, 7, 8}) {
        const ImageSlot& slot = kImageSlots[index];
        images.ids.insert(images.ids.end(), {slot.check, slot.path, slot.browse});
    }
    images.ids.insert(images.ids.end(), {ids::kLoadFromDirectory, ids::kOverridePartition});
    layout.groups.push_back(images);
    layout.groups.push_back({{}, {ids::kNvItemFile, ids::kNvPath, ids::kNvBrowse, ids::kNvFormLabel}});
    vemo::ui::DialogLayout::Group forms;
    forms.ids = {ids::kBrt, ids::kZrn, ids::kCnv};
    forms.frame = ids::kNvFormGroup;
    layout.groups.push_back(forms);
    layout.groups.push_back({{},
        {ids::kEmergency, ids::kDownload, ids::kNvBackup, ids::kNvRestore, ids::kCalibration, ids::kHelp, ids::kAbout,
            ids::kClose, ids::kCloseAll}});
    return layout;
}

} // namespace

namespace {

vemo::marlet::MarletServices withDefaults(vemo::marlet::MarletServices services)
{
    // Works on a copy so any services left unset are filled in before the dialog and m_connection
    // keep them.
    vemo::marlet::fillDefaultMarletServices(services);
    return services;
}

vemo::marlet::MarletServices servicesOf(vemo::ui::Prompts& prompts, vemo::ui::UiLoop& loop, vemo::ui::Timers& timers)
{
    // Only prompts, loop and timers are set here; withDefaults fills in the rest when the main
    // constructor runs.
    vemo::marlet::MarletServices services;
    services.prompts = &prompts;
    services.loop = &loop;
    services.timers = &timers;
    return services;
}

} // namespace

CMarletDlg::CMarletDlg(vemo::ui::Prompts& prompts, vemo::ui::UiLoop& loop, vemo::ui::Timers& timers)
    : CMarletDlg(servicesOf(prompts, loop, timers))
{
}

CMarletDlg::CMarletDlg(vemo::marlet::MarletServices services)
    : CResizableDialog("Marlet", controlTable(), true)
    , m_prompts(*services.prompts)
    , m_loop(*services.loop)
    , m_timers(*services.timers)
    , m_services(withDefaults(std::move(services)))
    , m_connection(m_services,
          {
              .dialog = this,
              .status = &m_status,
              .setBusy = [this](bool busy) { SetBusy(busy); },
              .isBusy = [this] { return IsBusy(); },
              .pump = [this](int milliseconds) { PumpMessages(milliseconds); },
              .instanceTable = [this] { return m_pInstanceTable.get(); },
          })
{
    // The BRT radio starts checked, so NvForm reports BRT until the user or the -backup option
    // picks another form.
    setLayout(layoutOf());
    mutableControl(ids::kBrt).checked = true;
    // Every status text change is reported as a Text change of kStatus, so observers redraw it.
    m_status.SetRepaint([this] { changed(ids::kStatus, vemo::ui::Change::Text); });
    m_programFolder = m_services.programFolder;
    // However the dialog ends, the server options set for its run go back.
    m_endSubscription = observeEnd([this](int) { m_connection.SetServerShutdownOptions(false, false, true); });
}

CMarletDlg::~CMarletDlg()
{
    // A run still going is interrupted and waited for; its progress dialog
    // goes before the loop and timers it uses.
    m_run.reset();
    m_downloadLogs.reset();
    m_connection.SetServerShutdownOptions(false, false, true);
    m_pInstanceTable.reset(); // no sync message waits for this thread any more
    m_timer.reset();
    // m_closing is set and m_busy cleared before the notify, so every scan waiting in
    // ImageScanThread wakes, sees the flag and returns before the joins below.
    m_closing = true;
    m_busy = false;
    m_busy.notify_all();
    for (std::thread& scan : m_scans) {
        scan.join();
    }
    m_status.OnDestroy();
}

bool CMarletDlg::OnInitDialog(vemo::ui::Prompts& prompts)
{
    // The base start-up runs first, then the status starts using the timers; the result is always
    // true.
    CResizableDialog::OnInitDialog(prompts);
    m_status.OnCreate(m_timers);
    return true;
}

void CMarletDlg::clicked(int id)
{
    // Image slots are matched first, by their check box or Browse id; every other id goes through
    // the switch, and unknown ids are ignored.
    for (std::size_t slot = 0; slot < kImageSlots.size(); ++slot) {
        if (id == kImageSlots[slot].check) {
            return OnBnClickedImageCheck(slot);
        }
        if (id == kImageSlots[slot].browse) {
            return OnBnClickedBrowseImage(slot);
        }
    }
    switch (id) {
    case ids::kNvItemFile: return OnBnClickedNvItemFile();
    case ids::kNvBrowse: return OnBnClickedBrowseNvFile();
    // BRT and ZRN switch the radio group and then fit the NV file's extension; CNV only switches
    // the radio and leaves the path as it is.
    case ids::kBrt: CheckRadio(id); return OnBnClickedBrt();
    case ids::kZrn: CheckRadio(id); return OnBnClickedZrn();
    case ids::kCnv: return CheckRadio(id);
    case ids::kLoadFromDirectory: return OnBnClickedLoadFromDirectory();
    case ids::kCalibration: return OnBnClickedCalibration();
    case ids::kDownload: return OnBnClickedDownload();
    case ids::kNvBackup: return OnBnClickedNvBackup();
    case ids::kNvRestore: return OnBnClickedNvRestore();
    case ids::kHelp: return OnBnClickedHelp();
    case ids::kAbout: return OnBnClickedAbout();
    case ids::kClose: return OnCancel();
    case ids::kCloseAll: return OnBnClickedCloseAll();
    case ids::kClone: return OnBnClickedClone();
    case ids::kChangePort: m_connection.ChangePort(); return;
    case ids::kEmergency: return m_connection.OnBnClickedEmergencyDownload();
    default: break;
    }
}

void CMarletDlg::focusLost(int id)
{
    // Only the NV path field and the nine image path fields react to losing focus.
    if (id == ids::kNvPath || std::any_of(kImageSlots.begin(), kImageSlots.end(), [id](const ImageSlot& slot) {
            return slot.path == id;
        })) {
        OnEnKillFocusPath(id);
    }
}

void CMarletDlg::CheckRadio(int id)
{
    // Unchecks the two other form radios, which keeps the three exclusive.
    for (const int radio : {ids::kBrt, ids::kZrn, ids::kCnv}) {
        setChecked(radio, radio == id);
    }
}

int CMarletDlg::ApplyCommandLine(const vemo::marlet::CCommandLine& commandLine)
{
    // Options are matched exactly, so "-Auto" or "auto" set nothing.
    if (commandLine.HasOption("-auto")) {
        m_bAuto = true;
    }
    if (commandLine.HasOption("-loop")) {
        m_bLoop = true;
    }
    if (commandLine.HasOption("-backup")) {
        for (const int radio : {ids::kBrt, ids::kZrn, ids::kCnv}) {
            setChecked(radio, false);
        }
        // Parse gives every option at least one value (empty when nothing followed it), so value 0
        // exists; the forms are compared case-sensitively.
        const std::string& form = commandLine.GetValue("-backup", 0);
        if (form == "brt") {
            setChecked(ids::kBrt, true);
        } else if (form == "zrn") {
            setChecked(ids::kZrn, true);
        } else if (form == "cnv") {
            setChecked(ids::kCnv, true);
        } else {
            // An unknown form leaves all three radios unchecked and returns -1; -auto and -loop
            // have already been applied.
            return -1;
        }
    }
    return 0;
}

void CMarletDlg::ShowPath(int editId, const std::string& path)
{
    setText(editId, path);
    selectAll(editId);
}

void CMarletDlg::OnBnClickedImageCheck(std::size_t slot)
{
    const ImageSlot& image = kImageSlots.at(slot);
    // The file dialog opens only when the box is now checked and its path is blank; the modem
    // image slot rescans for the marker on every click, checked or not.
    if (NeedsBrowse(image.path, image.check)) {
        BrowseImage(image.path, image.check, image.browseTitle, slot);
        RestoreWorkingFolder();
    }
    if (slot == kSlotModemImage) {
        StartImageScan();
    }
}

void CMarletDlg::OnBnClickedBrowseImage(std::size_t slot)
{
    const ImageSlot& image = kImageSlots.at(slot);
    BrowseImage(image.path, image.check, image.browseTitle, slot);
    RestoreWorkingFolder();
}

bool CMarletDlg::NeedsBrowse(int editId, int checkId) const
{
    if (!control(checkId).checked) {
        return false;
    }
    const std::string& text = control(editId).text;
    // A field of spaces only counts as blank, but other whitespace does not: "  " gives true, "\t"
    // gives false.
    return text.find_first_not_of(' ') == std::string::npos;
}

void CMarletDlg::BrowseImage(int editId, int checkId, const std::string& title, std::size_t slot)
{
    const ImageSlot& image = kImageSlots.at(slot);
    vemo::ui::FileRequest request;
    request.kind = vemo::ui::FileRequest::Kind::Open;
    request.title = title;
    // Filter pairs are separated by "|"; for the partition table slot the result is "Multi-image
    // Files (*.mbn; *.Zpart)|*.mbn; *.Zpart|All other files (*.*)|*.*||".
    request.filter = std::string("Multi-image Files (*.mbn; ") + image.pattern + ")|*.mbn; " + image.pattern
        + "|All other files (*.*)|*.*||";
    request.flags = kFileDialogFlags;
    const std::string& current = control(editId).text;
    // An empty field proposes the slot's default file name instead.
    request.initialName = current.empty() ? image.defaultName : current;
    const auto chosen = m_prompts.chooseFile(request);
    // A cancelled dialog leaves both the field and the check box unchanged.
    if (!chosen) {
        return;
    }
    std::string path = *chosen;
    // A name without an extension gets ".mbn", so "/img/rulo" becomes "/img/rulo.mbn"; a chosen
    // file always leaves its check box checked.
    if (!std::filesystem::path(path).has_extension()) {
        path += ".mbn";
    }
    ShowPath(editId, path);
    setChecked(checkId, true);
}

void CMarletDlg::OnEnKillFocusPath(int pathId)
{
    selectAll(pathId);
    // Only leaving the modem image's path starts a marker scan; the other fields just get their
    // text selected.
    if (pathId == kImageSlots[kSlotModemImage].path) {
        StartImageScan();
    }
}

void CMarletDlg::OnBnClickedNvItemFile()
{
    // Checking NV Item File opens the save dialog only when the path is blank and the form is not
    // CNV.
    if (NeedsBrowse(ids::kNvPath, ids::kNvItemFile) && !control(ids::kCnv).checked) {
        OnBnClickedBrowseNvFile();
    }
}

void CMarletDlg::OnBnClickedBrowseNvFile()
{
    // CNV has no file name, so nothing opens and the working folder is not restored either.
    if (control(ids::kCnv).checked) {
        return;
    }
    const bool zrn = control(ids::kZrn).checked;
    vemo::ui::FileRequest request;
    request.kind = vemo::ui::FileRequest::Kind::Save;
    request.title = "NV Item backup/restore";
    request.filter = zrn ? "ZRN file (*.zrn)|*.zrn|All other files (*.*)|*.*||"
                         : "BRT file (*.brt)|*.brt|All other files (*.*)|*.*||";
    request.flags = kFileDialogFlags;
    // Only the first kEditLimit characters of the field are proposed.
    request.initialName = control(ids::kNvPath).text.substr(0, kEditLimit);
    if (const auto chosen = m_prompts.chooseFile(request)) {
        std::string path = *chosen;
        if (!std::filesystem::path(path).has_extension()) {
            // An extension-less name gets the current form's extension: ".zrn" under ZRN,
            // otherwise ".brt".
            path += zrn ? ".zrn" : ".brt";
        }
        ShowPath(ids::kNvPath, path);
        setChecked(ids::kNvItemFile, true);
    }
    RestoreWorkingFolder();
}

void CMarletDlg::OnBnClickedBrt()
{
    std::string path = control(ids::kNvPath).text;
    // The field is rewritten only when AdjustNvFileName reports a change, which also applies
    // m_instance.
    if (AdjustNvFileName(path, kNvFormBrt)) {
        setText(ids::kNvPath, path);
    }
}

void CMarletDlg::OnBnClickedZrn()
{
    std::string path = control(ids::kNvPath).text;
    if (AdjustNvFileName(path, kNvFormZrn)) {
        setText(ids::kNvPath, path);
    }
}

int CMarletDlg::NvForm() const
{
    // CNV wins over the other radios; with neither CNV nor ZRN checked the form is BRT, including
    // when -backup left all three unchecked.
    if (control(ids::kCnv).checked) {
        return kNvFormCnv;
    }
    return control(ids::kZrn).checked ? kNvFormZrn : kNvFormBrt;
}

void CMarletDlg::UpdateNvFileExtension()
{
    std::string path = control(ids::kNvPath).text;
    if (AdjustNvFileName(path, NvForm())) {
        setText(ids::kNvPath, path);
    }
}

bool CMarletDlg::AdjustNvFileName(std::string& path, int form) const
{
    return AdjustNvFileName(path, form, m_instance);
}

bool CMarletDlg::AdjustNvFileName(std::string& path, int form, std::optional<int> instance)
{
    // Folder (with its slash), base name, extension (from the name's last dot).
    const auto slash = path.rfind('/');
    // Only "/" separates folders here, so "a\b.brt" is treated as a single file name.
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = path.substr(folder.size());
    std::string extension = extensionOf(name);
    std::string base = name.substr(0, name.size() - extension.size());
    bool changed = false;
    if (instance) {
        // Instance 1 or below gives no suffix, which drops an existing one; instance 2 and up
        // gives "-N".
        const std::string suffix = *instance >= 2 ? "-" + std::to_string(*instance) : std::string();
        const auto digits = base.find_last_not_of("0123456789");
        // Example with instance 3 and form ZRN: "/nv/backup-2.brt" has base "backup-2", its
        // trailing "-2" becomes "-3" and ".brt" becomes ".zrn", giving "/nv/backup-3.zrn". A base
        // made only of digits finds no "-" and takes the else branch.
        if (digits != std::string::npos && base[digits] == '-') {
            base = base.substr(0, digits) + suffix;
            changed = true;
        } else if (!base.empty()) {
            // A base without a trailing dash and digits gets the suffix appended; this reports a
            // change even when the suffix is empty and the text stays the same.
            base += suffix;
            changed = true;
        }
    }
    // Extensions are compared ignoring ASCII case, but a replacement is always lower case; other
    // extensions, and the CNV form, are left alone.
    const std::string lowered = vemo::platform::lowerAscii(extension);
    if (form == kNvFormBrt && lowered == ".zrn") {
        extension = ".brt";
        changed = true;
    } else if (form == kNvFormZrn && lowered == ".brt") {
        extension = ".zrn";
        changed = true;
    }
    if (changed) {
        path = folder + base + extension;
    }
    return changed;
}

void CMarletDlg::OnBnClickedLoadFromDirectory()
{
    // The folder picker starts in the program folder.
    vemo::ui::CFolderDialog picker("Select a path", vemo::ui::BIF_RETURNONLYFSDIRS, m_programFolder.string());
    if (picker.DoModal(m_prompts) == vemo::ui::CFolderDialog::kChosen) {
        // Fewer matches than the nine slots shows the warning; a cancelled picker shows nothing.
        if (LoadImagesFromDirectory(picker.GetFolderPath()) < static_cast<int>(kImageSlotCount)) {
            m_prompts.showMessage("There is lack of some mbn images\nBe carefull", "Marlet FU",
                vemo::ui::Prompts::Icon::None, false);
        }
    }
    RestoreWorkingFolder();
}

int CMarletDlg::LoadImagesFromDirectory(const std::string& folder)
{
    // The marker is cleared first, so an old model text never stays beside newly loaded images.
    setText(ids::kMarker, "");
    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != '/') {
        prefix += '/';
    }
    // *.mbn files take precedence, and *.Z* is searched only when there is none; when neither
    // finds anything, 0 is returned with the slots untouched.
    auto files = findFilesNoCase(prefix, "*.mbn");
    if (files.empty()) {
        files = findFilesNoCase(prefix, "*.Z*");
        if (files.empty()) {
            return 0;
        }
    }
    // Partition table, primary, OTP, secondary boot loader and header, OEM
    // boot loader and header, modem image and header.
    static constexpr std::size_t kTestOrder[] = {0, 2, 1, 3, 4, 5, 6, 7, 8};
    int count = 0;
    for (const auto& file : files) {
        const std::string name = vemo::platform::lowerAscii(file.filename().string());
        const std::string extension = extensionOf(name);
        const std::string full = prefix + file.filename().string();
        for (const std::size_t index : kTestOrder) {
            const ImageSlot& slot = kImageSlots[index];
            // Matching uses the lower-cased name: either it contains the slot's default name, or
            // its extension equals the slot's extension or its alternate one. The count is the
            // number of matches, not of filled slots: a file can fill several slots, and a later
            // file replaces an earlier one in the same slot.
            const bool matches = name.find(slot.defaultName) != std::string::npos || extension == slot.extension
                || (slot.otherExtension != nullptr && extension == slot.otherExtension);
            if (!matches) {
                continue;
            }
            ShowPath(slot.path, full);
            // The OTP boot loader slot gets its path but stays unchecked; every other match is
            // checked.
            setChecked(slot.check, index != kSlotOtpBootLoader);
            ++count;
            if (index == kSlotModemImage) {
                // Each modem image match starts a scan of its own.
                StartImageScan();
            }
        }
    }
    return count;
}

void CMarletDlg::SetBusy(bool busy)
{
    // The store together with notify_all wakes scans blocked in m_busy.wait, which only return
    // once the value is no longer true.
    m_busy = busy;
    m_busy.notify_all();
}

void CMarletDlg::StartImageScan()
{
    // Each scan keeps its own copy of the path: a later scan cannot change it.
    std::string path = control(kImageSlots[kSlotModemImage].path).text.substr(0, 1023);
    m_scans.emplace_back(&CMarletDlg::ImageScanThread, this, std::move(path));
}

void CMarletDlg::ImageScanThread(std::string path)
{
    // Waits (without spinning) for a run to end; the dialog's end wakes it too.
    for (bool busy = m_busy.load(); busy && !m_closing; busy = m_busy.load()) {
        m_busy.wait(true);
    }
    if (m_closing) {
        return;
    }
    // The posted closures run later on the dialog's loop; the weak reference to m_alive makes them
    // do nothing once the dialog is gone.
    const std::weak_ptr<int> alive = m_alive;
    m_loop.post([this, alive] {
        if (alive.lock()) {
            // A "-" shows that a scan is under way before the file is read.
            setText(ids::kMarker, "-");
        }
    });
    std::string marker = ScanImageForModelMarker(path);
    m_loop.post([this, alive, marker = std::move(marker)] {
        if (alive.lock()) {
            setText(ids::kMarker, marker);
            // m_scansFinished counts only the results that reached a live dialog.
            ++m_scansFinished;
        }
    });
}

std::string CMarletDlg::ScanImageForModelMarker(const std::filesystem::path& path)
{
    // An unnamed read-only mapping: concurrent scans never see each other's.
    auto mapping = vemo::platform::FileMapping::open(path.string(), false);
    // A file that cannot be mapped, or is shorter than the marker, yields empty text.
    if (!mapping || mapping->size() < kMarkerLength) {
        return {};
    }
    const char* begin = reinterpret_cast<const char*>(mapping->data());
    const char* end = begin + mapping->size();
    const char* found = std::search(begin, end, std::boyer_moore_horspool_searcher(kMarker, kMarker + kMarkerLength));
    if (found == end) {
        return {};
    }
    // The text runs from the marker to the first NUL or the end of the file, then trailing spaces
    // are cut; the marker followed by "12  " and a NUL gives the marker plus "12".
    const char* stop = std::find(found, end, '\0'); // bounded by the file
    std::string text(found, stop);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::filesystem::path CMarletDlg::DebugLogPath() const
{
    // The log goes in the program folder, or in the current folder when none is set. If that
    // folder cannot be written, the state directory is used when one exists; otherwise the
    // unwritable folder stays.
    std::filesystem::path folder = m_programFolder.empty() ? std::filesystem::current_path() : m_programFolder;
    if (!vemo::platform::mayWrite(folder)) {
        if (auto state = vemo::platform::stateDirectory()) {
            folder = *state;
        }
    }
    return folder / "kestrum.log";
}

void CMarletDlg::AppendDebugLog(const std::string& text)
{
    // m_clock supplies the time. The stamp is the local month, day, two-digit year and time,
    // followed by a space before the text.
    const std::time_t now = std::chrono::system_clock::to_time_t(m_clock());
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%m/%d/%y %H:%M:%S ", &local);
    // Nothing happens when the log cannot be written, as before.
    (void)vemo::platform::appendToFile(DebugLogPath(), stamp + text + "\n");
}

void CMarletDlg::RestoreWorkingFolder()
{
    // Nothing happens without a saved folder, and a failure to change the current directory is
    // ignored.
    if (!m_savedFolder.empty()) {
        std::error_code ignored;
        std::filesystem::current_path(m_savedFolder, ignored);
    }
}
