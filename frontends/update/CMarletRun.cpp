/*
 * Carries out the update program's runs on the dialog's thread. A run reads the dialog's ticks and
 * paths into an UpdateJob and refuses it with a message when the selection or the NV setup does
 * not hold; otherwise it opens the progress dialog, starts a detached worker and pumps the
 * dialog's loop until the shared run flag clears. MarletRunState is shared through shared_ptr and
 * weak_ptr by the dialog's thread, the worker, the progress callbacks and the library's download
 * callback, which finds the live run through a process-wide weak pointer set by the constructor.
 * RunAction's steps keep their order: BeginRun sets run and clears error and interrupted before
 * any check, and each refusal clears run again through EndUnstarted.
 */
#include "frontends/update/CMarletRun.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "frontends/common/CNvItemFile.h"
#include "frontends/common/COverrideWrnDlg.h"
#include "frontends/common/program_folder.h"
#include "platform/ascii_case.h"
#include "platform/file.h"
#include "platform/folders.h"

namespace vemo::marlet {
namespace {

namespace fs = std::filesystem;
namespace ids = marlet_ids;

constexpr char kMarletCaption[] = "Marlet FU";
// NV item read only to learn whether the phone answers, in CheckNvForm's ZRN check.
constexpr std::uint16_t kZrnProbeItem = 85;
// NV paths taken from the dialog keep only their first 1024 characters (substr) before they go
// into the job.
constexpr std::size_t kNvPathLimit = 1024;

// clang-format off
// The two slot numbers of CheckImageFiles: value -1 - slot, by slot order.
constexpr const char* kImageDescriptions[kImageSlotCount] = {
    "Partition Table", "OTP Boot loader", "Primary Boot Loader", "Secondary Boot Loader",
    "Secondary Boot Loader Header", "OEM Secondary Boot Loader", "OEM Secondary Boot Loader Header",
    "Rulo image", "Rulo image header",
};

// holds returns true when the selection passes the rule; message is shown when it does not.
struct SelectionRule {
    bool (*holds)(unsigned mask, bool override);
    const char* message;
};
// True when the bits of both are all clear or all set; e.g. with both 0xC, mask 0x4 gives 0x4,
// which is neither 0 nor 0xC, so false.
constexpr bool pair(unsigned mask, unsigned both) { return (mask & both) == 0 || (mask & both) == both; }
// Order matters because SelectionRuleMessage keeps the last failure: mask 0 with override fails
// the first rule and the last, so the all-images message is the one shown.
constexpr SelectionRule kSelectionRules[] = {
    {[](unsigned mask, bool) { return (mask & kAllImages) != 0; }, "None of software images was chosen"},
    {[](unsigned mask, bool) { return pair(mask, 0xC); }, "Secondary Boot Image and Header should be used together"},
    {[](unsigned mask, bool) { return pair(mask, 0x30); }, "OEM Secondary Boot Image and Header should be used together"},
    {[](unsigned mask, bool) { return pair(mask, 0xC0); }, "Rulo Modem Image and Header should be used together"},
    {[](unsigned mask, bool override) { return !override || mask == kAllImages; },
        "For the action you have selected all software images are mandatory"},
};
// clang-format on

// The images that go with a header, by slot: the secondary boot loader, the
// OEM one and the modem image (the pairs of the selection rules' masks 0xC,
// 0x30 and 0xC0), each just before its header.
struct ImagePair {
    // Slot indexes into kImageSlots and kImageDescriptions, of the image and of its header.
    std::size_t image;
    std::size_t header;
};
constexpr ImagePair kImagePairs[] = {{3, 4}, {5, 6}, {kSlotModemImage, kSlotModemImage + 1}};

// ORs the mask bit of each ticked slot; with nothing ticked the result is 0, which the first
// selection rule refuses.
unsigned imageMaskOf(const CMarletDlg& dialog)
{
    unsigned mask = 0;
    for (const ImageSlot& slot : kImageSlots) {
        if (dialog.control(slot.check).checked) {
            mask |= slot.mask;
        }
    }
    return mask;
}

// "Rulo image header is missing: no rulohd.mbn beside rulo.mbn": the name
// the folder load takes for the missing slot, by the form of the present
// file (a ".mbn" name, else an extension of the "Z" forms).
std::string missingPartnerLine(const CMarletDlg& dialog, std::size_t missing, std::size_t present)
{
    // Only the present slot's file name is used, both in the text and to choose the form of the
    // missing name.
    const std::string file = fs::path(dialog.control(kImageSlots[present].path).text).filename().string();
    const ImageSlot& slot = kImageSlots[missing];
    // The extension is compared after lowering its ASCII case, so ".MBN" matches as well.
    const bool mbn = platform::lowerAscii(fs::path(file).extension().string()) == ".mbn";
    return std::string(kImageDescriptions[missing]) + " is missing: no "
        + (mbn ? std::string(slot.defaultName) : std::string(slot.pattern) + " file") + " beside " + file;
}

// A file that is there (a folder is not a selected file).
bool fileExists(const std::string& path)
{
    std::error_code error;
    // An empty path is refused before the filesystem is asked; a filesystem error is kept in error
    // and counts as absent rather than throwing.
    return !path.empty() && fs::is_regular_file(path, error);
}

// Guards current, which the constructor writes and currentMarletRun reads from other threads.
std::mutex currentLock;
// Weak, so the callback keeps no run alive: once every owner has released the state, lock() yields
// null and the callback answers 1.
std::weak_ptr<MarletRunState> current; // guarded by currentLock

} // namespace

// Returns a copy of the pointer under the lock, so the caller can go on using the dialog even if
// another thread clears progress_ meanwhile.
std::shared_ptr<MarletProgress> MarletRunState::progress() const
{
    std::lock_guard guard(lock_);
    return progress_;
}

void MarletRunState::setProgress(std::shared_ptr<MarletProgress> progress)
{
    std::lock_guard guard(lock_);
    progress_ = std::move(progress);
}

// Cancel also sets the stop event so the worker's waits end; progress is dropped before run
// clears, so a caller waiting for progress() to be null sees it by then.
void MarletRunState::progressEnded(int result)
{
    if (result == MarletProgress::kCancel) {
        interrupted = true;
        stop.set();
    }
    setProgress(nullptr);
    run = false;
}

// The posted task is empty: its only effect is to make the loop return from waiting, so a pump
// re-tests its predicate.
void MarletRunState::wake()
{
    std::lock_guard guard(lock_);
    if (wakeLoop_ != nullptr) {
        wakeLoop_->post([] {});
    }
}

// The destructor passes null here, after which wake posts nothing.
void MarletRunState::setWakeLoop(ui::UiLoop* loop)
{
    std::lock_guard guard(lock_);
    wakeLoop_ = loop;
}

std::shared_ptr<MarletRunState> currentMarletRun()
{
    std::lock_guard guard(currentLock);
    return current.lock();
}

unsigned char OnDownloadEventCallback(unsigned char* record)
{
    const auto state = currentMarletRun();
    const auto progress = state ? state->progress() : nullptr;
    // No run, no progress dialog or no record all answer 1 without touching the record.
    if (progress == nullptr || record == nullptr) {
        return 1;
    }
    return progress->OnDownloadEvent(record);
}

// Example: mask 0x4 without override fails only the 0xC pair rule, so its message is returned.
std::optional<std::string> SelectionRuleMessage(unsigned imageMask, bool overridePartitionTable)
{
    // Every rule is tested; a later failure replaces an earlier one's message.
    std::optional<std::string> message;
    for (const SelectionRule& rule : kSelectionRules) {
        if (!rule.holds(imageMask, overridePartitionTable)) {
            message = rule.message;
        }
    }
    return message;
}

std::optional<std::string> MissingPartnerMessage(const CMarletDlg& dialog)
{
    std::string lines;
    for (const ImagePair& pair : kImagePairs) {
        const bool image = dialog.control(kImageSlots[pair.image].check).checked;
        // A pair is reported only when exactly one of its two ticks is set.
        if (image != dialog.control(kImageSlots[pair.header].check).checked) {
            // The unticked side is named missing, beside the file of the ticked side.
            lines += "\n"
                + missingPartnerLine(dialog, image ? pair.header : pair.image, image ? pair.image : pair.header);
        }
    }
    if (lines.empty()) {
        return std::nullopt;
    }
    // A split pair fails its pair rule, so SelectionRuleMessage returns a message here; with
    // override false the all-images rule holds, so the reported message comes from a pair rule.
    return *SelectionRuleMessage(imageMaskOf(dialog), false) + lines;
}

CMarletRun::CMarletRun(CMarletDlg& dialog, MarletRunServices services)
    : m_dlg(dialog)
    , m_services(std::move(services))
    , m_nvItemFile(std::make_shared<CNvItemFile>())
{
    // An absent code becomes empty so NewJob and FillJobRecord can dereference it.
    if (!m_services.spc) {
        m_services.spc = std::string();
    }
    if (m_services.programName.empty()) {
        m_services.programName = platform::programPath().stem().string();
    }
    if (m_services.temporaryFolder.empty()) {
        // When the runtime folder is unknown the folder stays empty and PrepareNvFilePath makes no
        // temporary file.
        if (auto runtime = platform::runtimeDirectory()) {
            m_services.temporaryFolder = *runtime / "marlet";
        }
    }
    if (!m_services.overrideAccepted) {
        // Captures the prompts pointer by value; only the warning's accept result counts as true.
        m_services.overrideAccepted = [prompts = m_services.prompts] {
            COverrideWrnDlg warning;
            return warning.DoModal(*prompts) == COverrideWrnDlg::kAccept;
        };
    }
    // The wake loop is set before the state is published as current, so a callback that finds the
    // run can already wake the loop; a later CMarletRun replaces the pointer.
    m_state->setWakeLoop(m_services.loop);
    std::lock_guard guard(currentLock);
    current = m_state;
}

CMarletRun::~CMarletRun()
{
    // Interrupt first so a running worker is told to stop; the wait returns at once when
    // workerIdle is set, as it is while no worker runs.
    Interrupt();
    m_state->workerIdle.wait();
    // After this no thread of the run reaches the loop.
    m_state->setWakeLoop(nullptr);
}

void CMarletRun::message(const std::string& text, const std::string& caption, ui::Prompts::Icon icon)
{
    m_services.prompts->showMessage(text, caption, icon, false);
}

unsigned CMarletRun::GetImageMask() const
{
    return imageMaskOf(m_dlg);
}

// False only when a phone answers and its build contains "KWEL"; an unreachable phone or a failed
// build read passes.
bool CMarletRun::CheckPhoneModel(SarnContextHandle handle)
{
    MarletRunPhone& phone = *m_services.phone;
    if (!phone.IsPhoneConnected(handle) && !phone.DownloadPing(handle)) {
        return true;
    }
    std::string build;
    return !(phone.ReadSoftwareBuild(handle, build) && build.find("KWEL") != std::string::npos);
}

void CMarletRun::FillJobRecord(UpdateJob& job)
{
    job.handle = m_handle;
    job.action = kActionDownload;
    job.spc = *m_services.spc;
    // Unlike NewJob, the emergency tick is not taken into account here.
    job.nvInUse = m_dlg.control(ids::kNvItemFile).checked;
    if (job.nvInUse) {
        job.nvFilePath = m_dlg.control(ids::kNvPath).text.substr(0, kNvPathLimit);
    }
    job.imageMask = GetImageMask();
    for (std::size_t slot = 0; slot < kImageSlots.size(); ++slot) {
        // Unticked slots get empty paths, so the job carries only the selected files.
        job.images[slot] = m_dlg.control(kImageSlots[slot].check).checked ? m_dlg.control(kImageSlots[slot].path).text
                                                                          : std::string();
    }
    job.overridePartitionTable = m_dlg.control(ids::kOverridePartition).checked;
    job.emergency = m_dlg.control(ids::kEmergency).checked;
    job.phoneCheck = CheckPhoneModel(job.handle);
    // A failed model check forces the override too; CheckDownload then refuses, after the
    // selection rules, which under override require every image.
    if (!job.phoneCheck) {
        job.overridePartitionTable = true;
    }
    job.autoFlag = m_dlg.IsAuto();
    // Cleared before the worker starts, so a refused or failed run is never left with a previous
    // success.
    m_state->success = false;
}

int CMarletRun::CheckImageFiles(const UpdateJob& job, std::string& name) const
{
    // The BRT NV list is tested before the images and also gives -1, with the list's name.
    if (job.nvInUse && job.nvForm == kNvFormBrt && !fileExists(job.nvListPath)) {
        name = m_nvListName;
        return -1;
    }
    for (std::size_t slot = 0; slot < kImageSlots.size(); ++slot) {
        if (m_dlg.control(kImageSlots[slot].check).checked && !fileExists(job.images[slot])) {
            name = kImageDescriptions[slot];
            // Slot s gives -1 - s (slot 3 gives -4); only the first missing file in slot order is
            // reported.
            return -1 - static_cast<int>(slot);
        }
    }
    return 0;
}

void CMarletRun::PrepareNvFilePath(bool use)
{
    if (!use) {
        return;
    }
    const std::string path = m_dlg.control(ids::kNvPath).text;
    if (!path.empty()) {
        // Kept when it can be read, or else made (empty, never replacing a
        // file, never through a link).
        // A folder opens for reading too (EISDIR tells it apart).
        const auto opened = platform::File::open(path, platform::File::Access::Read,
            platform::File::Disposition::OpenExisting);
        // Ends when the file opens, the path is a folder, or an empty file could be made there;
        // otherwise a temporary file is made instead.
        if (opened || opened.error().code == EISDIR || platform::createFileIfAbsent(path, 0600)) {
            return;
        }
    }
    // A new file of our own in the program's private temporary folder.
    if (!m_services.temporaryFolder.empty() && platform::ensurePrivateDirectory(m_services.temporaryFolder)) {
        if (auto made = platform::createUniqueFile(m_services.temporaryFolder, "NEW")) {
            m_dlg.setText(ids::kNvPath, made->string());
        }
    }
}

std::string CMarletRun::FindNvListFile(const std::string& pattern, const fs::path& folder)
{
    const auto found = findFilesNoCase(folder, pattern);
    // The last match is taken; with no match the name is empty, which CheckNvList then refuses.
    return found.empty() ? std::string() : found.back().filename().string();
}

fs::path CMarletRun::MakeProgramPath(const std::string& name) const
{
    return m_dlg.GetProgramFolder() / name;
}

std::uint64_t CMarletRun::GetFileSizeOf(const fs::path& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    // 0 for a missing or unreadable file, so such a file reads the same as an empty one.
    return error ? 0 : size;
}

bool CMarletRun::CheckNvList(const UpdateJob& job)
{
    // Passes for every form but BRT; for BRT an empty list name fails before the path is even
    // tested.
    if (job.nvForm != kNvFormBrt || (!m_nvListName.empty() && fileExists(job.nvListPath))) {
        return true;
    }
    message("File containing device specific NV items list\n" + m_nvListName + "\ndoes not exist",
        m_services.programName, ui::Prompts::Icon::None);
    EndUnstarted(true);
    return false;
}

void CMarletRun::EndUnstarted(bool error)
{
    // The error flag is only set here, never cleared; BeginRun clears it.
    if (error) {
        m_state->error = true;
    }
    m_state->run = false;
    m_dlg.SetBusy(false);
}

void CMarletRun::RunAction(int action)
{
    UpdateJob job = NewJob(action);
    BeginRun();
    // Read again after NewJob, since PrepareNvFilePath may have replaced the dialog's text with a
    // new file.
    job.nvFilePath = m_dlg.control(ids::kNvPath).text.substr(0, kNvPathLimit);
    if (!CheckNvForm(job)) {
        return;
    }
    UseNvFiles(job);
    if (!CheckAction(job)) {
        return;
    }
    OpenProgress(job);
    StartWorker(job);
    // SetBusy(false) comes only after the worker's end, so the buttons stay disabled throughout.
    ServeUntilWorkerEnds();
    m_dlg.SetBusy(false);
}

UpdateJob CMarletRun::NewJob(int action)
{
    UpdateJob job;
    job.handle = m_handle;
    job.action = action;
    job.spc = *m_services.spc;
    job.nvForm = m_dlg.NvForm();
    // An emergency tick turns NV use off for every action.
    job.nvInUse = m_dlg.control(ids::kNvItemFile).checked && !m_dlg.control(ids::kEmergency).checked;
    job.loopFlag = m_dlg.IsLoop();
    if (job.nvForm != kNvFormCnv) {
        // CNV skips path preparation; a download without NV use passes false, which returns at
        // once.
        PrepareNvFilePath(action != kActionDownload || job.nvInUse);
    }
    return job;
}

void CMarletRun::BeginRun()
{
    m_dlg.SetBusy(true);
    m_state->run = true;
    m_state->error = false;
    m_state->interrupted = false;
    // Reset so a previous interruption's event does not end the new worker's waits at once.
    m_state->stop.reset();
}

bool CMarletRun::CheckNvForm(const UpdateJob& job)
{
    if (!job.nvInUse) {
        return true;
    }
    if (job.nvForm == kNvFormCnv && job.action != kActionDownload) {
        message("CNV backup/restore cannot be performed alone", kMarletCaption, ui::Prompts::Icon::Warning);
        EndUnstarted(false);
        return false;
    }
    if (job.nvForm == kNvFormZrn) {
        // Only whether the phone answers counts (the item is secret and is
        // not looked at).
        std::uint8_t data[128] = {};
        std::uint16_t status = 0;
        if (!m_services.phone->ReadNvItem(job.handle, kZrnProbeItem, data, status)) {
            message("Mobile is locked, you cannot perform ZRN backup/restore. Please choose CNV or BRT.\n",
                kMarletCaption, ui::Prompts::Icon::None);
            EndUnstarted(false);
            return false;
        }
    }
    return true;
}

void CMarletRun::UseNvFiles(UpdateJob& job)
{
    // The dialog's text follows only when AdjustNvFileName changed the name.
    if (m_dlg.AdjustNvFileName(job.nvFilePath, job.nvForm)) {
        m_dlg.setText(ids::kNvPath, job.nvFilePath);
    }
    if (job.nvForm != kNvFormBrt) {
        return;
    }
    m_nvListName = FindNvListFile("Backup*.csv", m_dlg.GetProgramFolder());
    job.nvListPath = MakeProgramPath(m_nvListName).string();
    m_nvItemFile->SetHandle(job.handle);
    m_nvItemFile->SetFiles(job.nvListPath, job.nvFilePath);
    // Weak capture so the NV item file's callback never keeps the run state alive.
    m_nvItemFile->SetProgressCallback([state = std::weak_ptr(m_state)](int item, int percent) {
        if (const auto shared = state.lock()) {
            if (const auto progress = shared->progress()) {
                progress->ShowNvProgress(shared->nvBackingUp.load(), item, percent);
            }
        }
    });
}

bool CMarletRun::CheckAction(UpdateJob& job)
{
    // One row per action: what its selection must hold before the worker
    // starts. Any other action is checked as a restore, as the worker runs
    // it.
    static constexpr struct {
        int action;
        bool (CMarletRun::*check)(UpdateJob& job);
    } kActionChecks[] = {
        {kActionDownload, &CMarletRun::CheckDownload},
        {kActionNvBackup, &CMarletRun::CheckNvBackup},
        {kActionNvRestore, &CMarletRun::CheckNvRestore},
        {kActionRestoreAfterDownload, &CMarletRun::CheckNvRestore},
    };
    for (const auto& row : kActionChecks) {
        if (row.action == job.action) {
            return (this->*row.check)(job);
        }
    }
    return CheckNvRestore(job);
}

bool CMarletRun::Refuse(const std::string& text)
{
    message(text, m_services.programName, ui::Prompts::Icon::None);
    EndUnstarted(true);
    return false;
}

bool CMarletRun::CheckDownload(UpdateJob& job)
{
    // Filled first, since the file check and the selection rules read the job's fields.
    FillJobRecord(job);
    std::string name;
    if (CheckImageFiles(job, name) != 0) {
        return Refuse("File containing " + name + " does not exist");
    }
    if (!job.nvInUse) {
        // Without NV use the path is cleared so the worker gets no NV file.
        job.nvFilePath.clear();
    }
    if (const auto refusal = SelectionRuleMessage(job.imageMask, job.overridePartitionTable)) {
        return Refuse(*refusal);
    }
    if (!job.phoneCheck) {
        return Refuse("Transition from single to multi boot cannot be performed");
    }
    // The warning is asked only after every other check passed, so a refused run never prompts.
    if (job.overridePartitionTable && !m_services.overrideAccepted()) {
        return Refuse("Action was cancelled");
    }
    return true;
}

bool CMarletRun::CheckNvBackup(UpdateJob& job)
{
    return CheckNvList(job);
}

bool CMarletRun::CheckNvRestore(UpdateJob& job)
{
    if (!CheckNvList(job)) {
        return false;
    }
    // These end without the error flag and without a message, leaving a preceding download's
    // success untouched.
    if (job.nvForm == kNvFormCnv || (job.action == kActionRestoreAfterDownload && !job.nvInUse)) {
        EndUnstarted(false);
        return false;
    }
    return true;
}

void CMarletRun::OpenProgress(const UpdateJob& job)
{
    // The progress dialog, shown; its end is reported on this thread.
    auto progress = m_services.openProgress([state = std::weak_ptr(m_state)](int result) {
        if (const auto shared = state.lock()) {
            shared->progressEnded(result);
        }
    });
    m_state->setProgress(progress);
    // openProgress may return null; the NV item file is attached only to a dialog that exists.
    if (progress && job.nvForm == kNvFormBrt) {
        progress->SetNvItemFile(m_nvItemFile);
    }
    if (!m_dlg.GetSavedWorkingFolder().empty()) {
        std::error_code ignored;
        // A failure to change the working folder is ignored and the run goes on.
        fs::current_path(m_dlg.GetSavedWorkingFolder(), ignored);
    }
}

void CMarletRun::StartWorker(const UpdateJob& job)
{
    // The worker holds its own references: the dialog may move on first.
    m_state->workerIdle.reset();
    m_state->handle = job.handle;
    // The job and the three shared pointers are passed by value to the new thread.
    std::thread(DownloadWorkerThread, job, m_state, m_services.phone, m_nvItemFile).detach();
}

void CMarletRun::ServeUntilWorkerEnds()
{
    const auto runEnded = [this] { return !m_state->run.load(); };
    // Looped because a pump may return before its predicate holds.
    while (!runEnded()) {
        m_services.pump(runEnded);
    }
    if (m_state->interrupted || WorkerRunning()) {
        // The release thread frees the dialog only once the worker has
        // ended (an interrupted one, or one still resetting the phone after
        // its progress dialog was closed), so no second run can start on
        // the same phone before.
        m_state->run = true;
        std::thread([state = m_state] {
            state->workerIdle.wait();
            state->run = false;
            state->wake();
        }).detach();
        while (!runEnded()) {
            m_services.pump(runEnded);
        }
    }
}

void CMarletRun::Interrupt()
{
    m_state->interrupted = true;
    m_state->stop.set();
    m_nvItemFile->Stop();
    if (WorkerRunning()) {
        // A null handle means no download to abort.
        if (const SarnContextHandle handle = m_state->handle.load()) {
            m_services.phone->AbortDownload(handle);
        }
    }
    if (const auto progress = m_state->progress()) {
        progress->End(MarletProgress::kCancel);
    }
}

void CMarletRun::OnBnClickedDownload()
{
    RunAction(kActionDownload);
    // The restore follows only an uninterrupted, error-free download with NV use ticked and
    // neither CNV nor emergency.
    if (!m_state->interrupted && !m_state->error && m_dlg.control(ids::kNvItemFile).checked
        && !m_dlg.control(ids::kCnv).checked && !m_dlg.control(ids::kEmergency).checked) {
        if (const auto progress = m_state->progress()) {
            // The download's progress dialog is ended and the loop served until progressEnded has
            // dropped it, before the restore opens its own.
            progress->End(MarletProgress::kEnded);
            const auto gone = [this] { return m_state->progress() == nullptr; };
            while (!gone()) {
                m_services.pump(gone);
            }
        }
        RunAction(kActionRestoreAfterDownload);
        if (m_state->error) {
            // The download's success does not cover a restore that failed.
            m_state->success = false;
        }
    }
    // Read before SetAuto clears it.
    const bool autoRun = m_dlg.IsAuto();
    m_dlg.SetAuto(false);
    if (m_state->success) {
        // 1 reports success, 2 anything else; the dialog ends by itself only in auto mode.
        m_services.setExitCode(1);
        if (autoRun) {
            m_dlg.end(MarletProgress::kEnded);
        }
        return;
    }
    m_services.setExitCode(2);
    if (autoRun && m_services.headless) {
        m_dlg.end(ui::DialogModel::kCancelId);
    }
}

bool ResetPhone(MarletRunPhone& phone, SarnContextHandle handle)
{
    // The offline command's answer is ignored; only the reset's answer is returned.
    phone.Control(handle, 1); // offline
    return phone.Control(handle, 2); // reset
}

} // namespace vemo::marlet
