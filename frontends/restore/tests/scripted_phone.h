// A phone for the restore flow's tests: one that no longer answers until
// its reset, each knob breaking one step; what the flow did is recorded.
// Its members are written by the restore worker and read by the test once
// the run's completion is set.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "frontends/restore/PondelPhone.h"

namespace vemo::pondel::test {

// The IMEI 312345678901234 as item 550 holds it (bytes 1 to 8).
constexpr std::array<std::uint8_t, 9> kImeiItem{0x00, 0x3A, 0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43};

// A phone that no longer answers until its reset; each knob breaks one step.
class ScriptedPhone final : public PondelPhone {
public:
    bool givesHandle = true;
    bool answersBeforeFlash = false;
    bool uploadSucceeds = true;
    bool downloadErrorFlag = false;
    bool imeiReadable = true;
    bool restoreSucceeds = true;
    bool comesBackAfterReset = true;
    // Runs inside the upload on the worker (events, a user's click).
    std::function<void()> duringUpload;

    // What the flow did.
    std::atomic<int> uploads{0};
    std::atomic<int> closes{0};
    std::string image, partition, brtFile; // written by the worker before completion

    SarnContextHandle OpenPhonePort(std::uint16_t port) override
    {
        openedPort = port;
        return givesHandle ? this : nullptr;
    }
    bool IsPhoneConnected(SarnContextHandle) override
    {
        if (!reset_) {
            return answersBeforeFlash;
        }
        // Silent while it restarts, then back (or not).
        return ++pollsAfterReset_ > 1 && comesBackAfterReset;
    }
    void ConfigureCallBacks(SarnContextHandle, SarnSwdEventCallback callback) override { downloadCallback = callback; }
    bool UploadCEFS_File2(SarnContextHandle, const std::string& cefs, const std::string& table, std::int32_t) override
    {
        ++uploads;
        image = cefs;
        partition = table;
        if (duringUpload) {
            duringUpload();
        }
        return uploadSucceeds;
    }
    bool DownloadFailed(SarnContextHandle) override { return downloadErrorFlag; }
    bool ReadNvItem(SarnContextHandle, std::uint16_t item, std::uint8_t* data, std::uint16_t& status) override
    {
        if (!imeiReadable || item != 550) {
            status = 5;
            return true;
        }
        std::memcpy(data, kImeiItem.data(), kImeiItem.size());
        status = 0;
        return true;
    }
    bool Control(SarnContextHandle, int mode) override
    {
        reset_ = reset_ || mode == 2;
        return true;
    }
    bool RestoreNvItems(SarnContextHandle, const std::string& brt, NvProgress progress) override
    {
        brtFile = brt;
        progress(71, 50);
        return restoreSucceeds;
    }
    void ClosePhonePort(SarnContextHandle) override { ++closes; }

    std::atomic<int> openedPort{0};
    SarnSwdEventCallback downloadCallback = nullptr;

private:
    bool reset_ = false;
    int pollsAfterReset_ = 0;
};

} // namespace vemo::pondel::test
