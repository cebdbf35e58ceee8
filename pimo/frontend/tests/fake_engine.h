// A fake engine behind the PimoEngine_ calls for the front end's tests: it
// records the operations in order (with their arguments), answers each with
// success unless the test made it fail (with a status code, or 0 for a
// failure that sets none, as the engine's guards do), and keeps a status.
// One per process (the interface has no context); thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pimo/engine/PimoErrorTable.h"
#include "pimo/frontend/pimo_engine_api.h"

namespace vemo::pimo::test {

class FakeEngine {
public:
    static FakeEngine& get()
    {
        static FakeEngine engine;
        return engine;
    }
    void reset()
    {
        std::lock_guard lock(mutex_);
        calls_.clear();
        failing_.clear();
        status_ = 0;
        sayOn_.clear();
        failOpenOn_.clear();
        aborted_ = false;
        callbacksSet_ = 0;
        blockOn_.clear();
        blocked_ = false;
        ignoresAbort_ = false;
        succeedsWhenReleased_ = false;
        released_ = false;
        said_ = false;
    }
    // `operation` runs until Abort is called (at most 20 s), then fails.
    void blockUntilAborted(const std::string& operation)
    {
        std::lock_guard lock(mutex_);
        blockOn_ = operation;
    }
    // `operation` runs, deaf to Abort, until release() (at most 20 s), then
    // fails (a step that does not settle), or with `succeeds` succeeds.
    void blockUntilReleased(const std::string& operation, bool succeeds = false)
    {
        std::lock_guard lock(mutex_);
        blockOn_ = operation;
        ignoresAbort_ = true;
        succeedsWhenReleased_ = succeeds;
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // True once the text of sayDuring has been told (within `timeout`).
    bool waitSaid(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return said_; });
    }
    // True once the blocking operation has started (within `timeout`).
    bool waitBlocked(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return blocked_; });
    }
    // `operation` (the function's name without its prefix) fails with
    // `status` (0: without setting one).
    void fail(const std::string& operation, int status)
    {
        std::lock_guard lock(mutex_);
        failing_[operation] = status;
    }
    // `operation` tells the dialog `text` through the message callback.
    void sayDuring(const std::string& operation, const std::string& text)
    {
        std::lock_guard lock(mutex_);
        sayOn_ = operation;
        sayText_ = text;
    }
    // Open fails on this port only (without a status).
    void failOpenOn(const std::string& port)
    {
        std::lock_guard lock(mutex_);
        failOpenOn_ = port;
    }
    void setStatus(int status)
    {
        std::lock_guard lock(mutex_);
        status_ = status;
    }
    std::vector<std::string> calls()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool aborted()
    {
        std::lock_guard lock(mutex_);
        return aborted_;
    }
    int callbacksSet()
    {
        std::lock_guard lock(mutex_);
        return callbacksSet_;
    }

    static PimoEngineApi api()
    {
        PimoEngineApi api;
        api.Open = [](const char* port, int skip) {
            const int failed = get().run("Open", {port, std::to_string(skip)});
            std::lock_guard lock(get().mutex_);
            return port == get().failOpenOn_ ? 1 : failed;
        };
        api.Close = [] { get().run("Close", {}); };
        api.Connect = [](const char* port, int skip) { return get().run("Connect", {port, std::to_string(skip)}); };
        api.RestartPhone = [](int wait) { return get().run("RestartPhone", {std::to_string(wait)}); };
        api.Abort = [] {
            std::lock_guard lock(get().mutex_);
            get().aborted_ = true;
            get().changed_.notify_all();
        };
        api.ClearAbort = [] { get().run("ClearAbort", {}); };
        api.SetCallbacks = [](PimoEngineProgressCallback progress, PimoEngineMessageCallback message) {
            std::lock_guard lock(get().mutex_);
            ++get().callbacksSet_;
            get().progress_ = progress;
            get().message_ = message;
        };
        api.GetStatus = [](char** text) {
            std::lock_guard lock(get().mutex_);
            const int code = get().status_;
            if (text) {
                *text = ::strdup(CPimoErrorTable().GetText(code));
            }
            return code;
        };
        api.ResetStatus = [] { get().setStatus(0); };
        api.ConvertPlainIni = [](const char* ini, const char* script) {
            return get().run("ConvertPlainIni", {ini, script});
        };
        api.ConvertNvZip = [](const char* ini, const char* zip, const char* folder) {
            return get().run("ConvertNvZip", {ini, zip, folder});
        };
        api.ArrayToMobile = [] { return get().run("ArrayToMobile", {}); };
        api.ArrayToPimoFile = [](const char* pm) { return get().run("ArrayToPimoFile", {pm}); };
        api.PimoFileToArray = [](const char* pm) { return get().run("PimoFileToArray", {pm}); };
        api.UploadContentIni = [](const char* ini, const char* script, const char* content) {
            return get().run("UploadContentIni", {ini, script, content});
        };
        api.UploadNvZip = [](const char* ini, const char* zip, const char* folder, const char* content) {
            return get().run("UploadNvZip", {ini, zip, folder, content});
        };
        api.DownloadEfs = [](const char* zip, const char* folder) { return get().run("DownloadEfs", {zip, folder}); };
        api.DownloadCefs = [](const char* image, const char* partition, int list, const char* spc) {
            return get().run("DownloadCefs", {image, partition, std::to_string(list), spc});
        };
        api.DownloadCefsEmergency = [](const char* image, const char* partition) {
            return get().run("DownloadCefsEmergency", {image, partition});
        };
        api.GetFreeEfsSpace = []() -> unsigned int { return 1234; };
        api.RestoreZrn = [](const char* zrn, int restore, const char* spc) {
            return get().run("RestoreZrn", {zrn, std::to_string(restore), spc});
        };
        api.RestoreBrt = [](const char* brt, const char* spc) { return get().run("RestoreBrt", {brt, spc}); };
        return api;
    }

    // Calls the message callback the dialog installed, as the engine does
    // during an operation.
    void say(const char* text)
    {
        PimoEngineMessageCallback message = nullptr;
        {
            std::lock_guard lock(mutex_);
            message = message_;
        }
        if (message) {
            message(text);
        }
    }

private:
    int run(const std::string& operation, const std::vector<std::string>& arguments)
    {
        std::string call = operation + "(";
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            call += (i ? "," : "") + arguments[i];
        }
        call += ")";
        std::unique_lock lock(mutex_);
        calls_.push_back(call);
        if (operation == sayOn_ && message_) {
            const auto message = message_;
            const std::string text = sayText_;
            lock.unlock();
            message(text.c_str());
            lock.lock();
            said_ = true;
            changed_.notify_all();
        }
        if (operation == blockOn_) {
            blocked_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(20), [this] { return ignoresAbort_ ? released_ : aborted_; });
            return released_ && succeedsWhenReleased_ ? 0 : 1;
        }
        if (auto it = failing_.find(operation); it != failing_.end()) {
            if (it->second != 0) {
                status_ = it->second;
            }
            return 1;
        }
        return 0;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string blockOn_;
    bool blocked_ = false;
    bool ignoresAbort_ = false;
    bool succeedsWhenReleased_ = false;
    bool released_ = false;
    bool said_ = false;
    std::vector<std::string> calls_;
    std::map<std::string, int> failing_;
    int status_ = 0;
    std::string sayOn_;
    std::string failOpenOn_;
    std::string sayText_;
    bool aborted_ = false;
    int callbacksSet_ = 0;
    PimoEngineProgressCallback progress_ = nullptr;
    PimoEngineMessageCallback message_ = nullptr;
};

} // namespace vemo::pimo::test
