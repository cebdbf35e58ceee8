// The operation of the fake download agents: it runs (on a component
// thread) until Abort asks it to end, as the download agent's does, and
// Abort returns once it has ended. One that ignores aborts runs on until
// `release` (a wait of the phone that its abort does not cut short).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "interfaces/orvel_download.h"

namespace vemo::server::test {

class FakeOperation {
public:
    explicit FakeOperation(bool ignoresAbort = false)
        : ignoresAbort_(ignoresAbort)
    {
    }

    // Bounded, so that a stop that waits for it does not hang a test.
    void run(std::chrono::milliseconds bound)
    {
        std::unique_lock lock(mutex_);
        running_ = true;
        ++runs_;
        changed_.notify_all();
        changed_.wait_for(lock, bound, [this] { return released_ || (aborted_ && !ignoresAbort_); });
        running_ = false;
        changed_.notify_all();
    }
    void abort()
    {
        std::unique_lock lock(mutex_);
        aborted_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !running_; });
    }
    bool waitUntilRunning()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return running_; });
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool aborted()
    {
        std::lock_guard lock(mutex_);
        return aborted_;
    }
    bool running()
    {
        std::lock_guard lock(mutex_);
        return running_;
    }
    // How often it began.
    int runs()
    {
        std::lock_guard lock(mutex_);
        return runs_;
    }

private:
    const bool ignoresAbort_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;
    bool aborted_ = false;
    bool released_ = false;
    int runs_ = 0;
};

// The download agent's interface of a fake whose one operation is a
// FakeOperation: Abort ends it, the requests a test does not make answer
// E_NOTIMPL. The component's ThreadProcedure calls runOperation().
class FakeOperationAgent : public IOrvelDownloadAgent {
public:
    explicit FakeOperationAgent(std::chrono::milliseconds bound, bool ignoresAbort = false)
        : operation_(ignoresAbort)
        , bound_(bound)
    {
    }
    HRESULT Abort() override
    {
        operation_.abort();
        return S_OK;
    }
    HRESULT StartLocalDownload(BSTR, BSTR, LONG, IUnknown*, LONG, LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT StartRestoreToPhone(IUnknown*, BSTR, LONG, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT StartBackupFromPhone(IUnknown*, BSTR) override { return E_NOTIMPL; }

    bool waitUntilRunning() { return operation_.waitUntilRunning(); }
    void release() { operation_.release(); }
    bool aborted() { return operation_.aborted(); }
    bool running() { return operation_.running(); }
    int runs() { return operation_.runs(); }

protected:
    HRESULT runOperation()
    {
        operation_.run(bound_);
        return S_OK;
    }

private:
    FakeOperation operation_;
    const std::chrono::milliseconds bound_;
};

} // namespace vemo::server::test
