// A phone and a progress dialog for the update run's headless tests. The
// phone answers as its knobs say and records each library call, in order,
// as one line ("DLOAD", "upload mask=255 ..."); the progress dialog records
// what the run showed and reports its end on the dialog's loop, as the real
// one does. Both are called from the worker and the test's thread: their
// records are guarded.
#pragma once

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "frontends/common/CNvItemFile.h"
#include "frontends/update/MarletProgress.h"
#include "frontends/update/MarletRunPhone.h"
#include "platform/event.h"
#include "ui/ui_loop.h"

namespace vemo::marlet::test {

class CallLog {
public:
    void add(std::string line)
    {
        std::lock_guard guard(lock_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard guard(lock_);
        return lines_;
    }
    // True when `line` is there (a prefix match).
    bool has(const std::string& line) const { return indexOf(line) >= 0; }
    int indexOf(const std::string& prefix) const
    {
        std::lock_guard guard(lock_);
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (lines_[i].rfind(prefix, 0) == 0) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

class ScriptedRunPhone final : public MarletRunPhone {
public:
    // Knobs, set before a run.
    bool answers = true; // as a diagnostic phone, until the download-mode request
    bool leavesAfterDload = true;
    std::string build = "M6500-BUILD-1";
    bool nvReadable = true;
    bool uploadSucceeds = true;
    bool errorReport = false;
    bool zrnSucceeds = true;
    bool brtSucceeds = true;
    bool brtRestoreSucceeds = true;
    // Runs inside the upload on the worker; the upload returns its result
    // instead of uploadSucceeds when it gives one.
    std::function<std::optional<bool>()> duringUpload;

    CallLog log;
    std::atomic<int> uploads{0};
    platform::Event aborted{platform::Event::Reset::Manual};

    bool IsPhoneConnected(SarnContextHandle) override { return answers && !(dloadSent_ && leavesAfterDload); }
    bool DownloadPing(SarnContextHandle) override { return false; }
    bool ReadSoftwareBuild(SarnContextHandle, std::string& text) override
    {
        log.add("build id");
        text = build;
        return true;
    }
    bool ReadNvItem(SarnContextHandle, std::uint16_t item, std::uint8_t*, std::uint16_t& status) override
    {
        log.add("nv read " + std::to_string(item));
        status = 0;
        return nvReadable;
    }
    bool NvCnvDiagBackup(SarnContextHandle) override
    {
        log.add("CNV backup");
        return true;
    }
    bool DiagDownload(SarnContextHandle) override
    {
        log.add("DLOAD");
        dloadSent_ = true;
        return true;
    }
    bool Control(SarnContextHandle, int mode) override
    {
        log.add("control " + std::to_string(mode));
        return true;
    }
    bool UploadMultiImage(SarnContextHandle, const MultiImageRequest& request) override
    {
        ++uploads;
        std::string line = "upload mask=" + std::to_string(request.imageMask) + " override="
            + std::to_string(request.overridePartitionTable) + " trusted=" + std::to_string(request.trustedMode)
            + " spc=" + request.spc + " clear=" + std::to_string(request.clearErrorLog) + " nv=" + request.nvBackupFile
            + " modelcheck=" + std::to_string(request.overrideModelCheck) + " skipreset="
            + std::to_string(request.skipReset) + " custom=" + std::to_string(request.useCustomFlashProgrammer)
            + " programmer=" + std::to_string(request.flashProgrammer);
        log.add(line);
        lastImages = request.images;
        if (duringUpload) {
            if (const auto result = duringUpload()) {
                return *result;
            }
        }
        return uploadSucceeds;
    }
    bool DownloadZrnFile(SarnContextHandle, const std::string& file, const std::string& spc) override
    {
        log.add("zrn backup " + file + " spc=" + spc);
        return zrnSucceeds;
    }
    bool UploadZrnFile(SarnContextHandle, const std::string& file, const std::string& spc, bool autoRestore,
        bool skipReset, bool allowEsnMismatch, bool skipModelCheck) override
    {
        log.add("zrn restore " + file + " spc=" + spc + " flags=" + std::to_string(autoRestore)
            + std::to_string(skipReset) + std::to_string(allowEsnMismatch) + std::to_string(skipModelCheck));
        return zrnSucceeds;
    }
    bool DownloadErrorInfo(SarnContextHandle, std::string& text) override
    {
        log.add("error info");
        text = errorReport ? "SoftwareDownload - failed" : "";
        return errorReport;
    }
    // Not logged: a question after a failure, which changes nothing.
    std::string DownloadFailureReport(SarnContextHandle) override { return std::string(); }
    bool AbortDownload(SarnContextHandle) override
    {
        log.add("abort");
        aborted.set();
        return true;
    }
    bool BackupNvItems(CNvItemFile&) override
    {
        log.add("brt backup");
        return brtSucceeds;
    }
    bool RestoreNvItems(CNvItemFile&) override
    {
        log.add("brt restore");
        return brtSucceeds && brtRestoreSucceeds;
    }

    std::array<std::string, 13> lastImages;

private:
    std::atomic<bool> dloadSent_{false};
};

class RecordingProgress final : public MarletProgress, public std::enable_shared_from_this<RecordingProgress> {
public:
    RecordingProgress(ui::UiLoop& loop, std::function<void(int)> ended)
        : loop_(loop)
        , ended_(std::move(ended))
    {
    }

    // Knobs.
    bool countdownRunsOut = true; // the switch event is signalled at once
    // Otherwise given the switch event, to signal when the test says.
    std::function<void(std::shared_ptr<platform::Event>)> countdown;
    bool closesWhenFinished = true; // the technician closes a "Close" dialog
    std::uint32_t errorCode = 0;

    CallLog log;
    std::atomic<bool> ended{false};

    void SetNvItemFile(std::shared_ptr<CNvItemFile> file) override { log.add(file ? "nv item file" : "no nv file"); }
    void SetImageSize(std::uint64_t bytes) override { log.add("image size " + std::to_string(bytes)); }
    std::shared_ptr<platform::Event> StartSwitchWait() override
    {
        log.add("switch wait");
        auto event = std::make_shared<platform::Event>(platform::Event::Reset::Auto);
        if (countdownRunsOut) {
            event->set();
        } else if (countdown) {
            countdown(event);
        }
        return event;
    }
    void ShowNvProgress(bool backingUp, int item, int percent) override
    {
        log.add(
            "nv progress " + std::to_string(backingUp) + " " + std::to_string(item) + " " + std::to_string(percent));
    }
    void ShowFinished(bool backup, bool afterDownload) override
    {
        log.add("finished " + std::to_string(backup) + std::to_string(afterDownload));
        if (closesWhenFinished) {
            End(kEnded);
        }
    }
    void ShowResult(const std::string& text, bool show) override
    {
        log.add("result " + (show ? text : std::string("-")));
        if (closesWhenFinished) {
            End(kEnded);
        }
    }
    std::uint32_t ErrorCode() const override { return errorCode; }
    unsigned char OnDownloadEvent(const unsigned char* record) override
    {
        const unsigned status = record[8] | (record[9] << 8);
        log.add("event " + std::to_string(record[0]) + (record[0] == 14 ? " status " + std::to_string(status) : ""));
        return 1;
    }
    void End(int result) override
    {
        if (ended.exchange(true)) {
            return;
        }
        log.add("end " + std::to_string(result));
        // Reported on the dialog's thread, as the dialog's own end is.
        loop_.post([ended = ended_, result] { ended(result); });
    }

private:
    ui::UiLoop& loop_;
    std::function<void(int)> ended_;
};

} // namespace vemo::marlet::test
