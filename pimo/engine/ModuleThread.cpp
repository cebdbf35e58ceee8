// The module thread's loop and the module collection.
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "pimo/engine/ModuleBaseNew.h"
#include "pimo/engine/module_thread_state.h"
#include "platform/event.h"
#include "platform/last_error.h"
#include "platform/thread.h"

namespace vemo::pimo {

namespace {

// The state of the module loop running on this thread.
thread_local ModuleThreadState* runningState = nullptr;

bool isModuleMessage(const MSG& message)
{
    return message.message == WM_APP && !message.hwnd;
}

CModuleMessageNew* messageCopy(const MSG& message)
{
    return reinterpret_cast<CModuleMessageNew*>(message.wParam);
}

CModuleBaseNew* currentModule(ModuleThreadState& state)
{
    std::lock_guard lock(state.mutex);
    return state.module;
}

// Runs the module's handler for a copy and frees the copy, whatever the
// handler did; a copy for a module gone away is only freed.
void dispatchCopy(ModuleThreadState& state, const MSG& message)
{
    std::unique_ptr<CModuleMessageNew> copy(messageCopy(message));
    if (CModuleBaseNew* module = currentModule(state)) {
        module->DispatchMessage(*copy);
    }
}

// Frees what is still queued once nothing can post to the module.
void drainQueue()
{
    MSG message;
    while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (isModuleMessage(message)) {
            delete messageCopy(message);
        }
    }
}

} // namespace

bool CModuleThread::Create(CModuleBaseNew* module)
{
    auto state = std::make_shared<ModuleThreadState>();
    state->module = module;
    try {
        std::lock_guard lock(state->mutex);
        state->thread = std::thread([state] { Run(state); });
    } catch (const std::system_error&) {
        return false;
    }
    state->started.wait();
    std::lock_guard lock(module->threadMutex_);
    module->thread_ = std::move(state);
    return true;
}

bool CModuleThread::ProcessMessageFilter(int /*code*/, MSG& message)
{
    if (!runningState || !isModuleMessage(message)) {
        return false;
    }
    dispatchCopy(*runningState, message);
    return true;
}

DWORD CModuleThread::Run(const std::shared_ptr<ModuleThreadState>& state)
{
    platform::setCurrentThreadName(currentModule(*state) ? currentModule(*state)->GetName() : "module");
    platform::MessageQueue::current();
    state->id = GetCurrentThreadId();
    // Every loop on this thread, a nested one included, offers module
    // messages here first, so they are dispatched and freed in any loop.
    runningState = state.get();
    platform::setThreadMessageFilter(&CModuleThread::ProcessMessageFilter);
    state->started.set();

    DWORD exitCode = 0;
    std::vector<platform::Waitable*> events;
    while (DispatchQueued(*state) && WaitForInput(*state, events, exitCode)) { }
    EndLoop(*state);
    platform::setThreadMessageFilter({});
    runningState = nullptr;
    state->ended.set();
    return exitCode;
}

bool CModuleThread::DispatchQueued(ModuleThreadState& state)
{
    MSG message;
    while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            return false;
        }
        CModuleBaseNew* module = currentModule(state);
        if (isModuleMessage(message)) {
            dispatchCopy(state, message);
        } else if (!module) {
            continue;
        } else if (message.message == WM_TIMER && !message.hwnd) {
            module->OnTimer();
        } else if (message.message == kTimerControl && !message.hwnd) {
            if (message.wParam) {
                module->SetTimer(static_cast<UINT>(message.wParam));
            } else {
                module->KillTimer();
            }
        } else {
            TranslateMessage(&message);
            DispatchMessage(&message);
        }
    }
    return true;
}

bool CModuleThread::WaitForInput(ModuleThreadState& state, std::vector<platform::Waitable*>& events, DWORD& exitCode)
{
    // The module's events are taken under the lock its destructor takes
    // to detach the thread; that destructor waits for the loop's end
    // before the events go.
    CModuleBaseNew* module = nullptr;
    {
        std::lock_guard lock(state.mutex);
        module = state.module;
        if (module) {
            events.assign(module->asyncIO_.events().begin(), module->asyncIO_.events().end());
        } else {
            events.clear();
        }
    }
    const DWORD result = MsgWaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, INFINITE,
        QS_ALLINPUT);
    if (result == WAIT_FAILED) {
        exitCode = GetLastError();
        return false;
    }
    if (module && result < WAIT_OBJECT_0 + events.size()) {
        module->DispatchAsyncIOEvent(static_cast<int>(result - WAIT_OBJECT_0));
    }
    return true;
}

void CModuleThread::EndLoop(ModuleThreadState& state)
{
    // The loop's end: close the module (unless it went away first) and
    // hand it to whoever destroys it.
    CModuleBaseNew* module = nullptr;
    bool held = false;
    {
        std::lock_guard lock(state.mutex);
        module = state.module;
        held = state.moduleHoldsThread;
        state.moduleHoldsThread = false;
    }
    drainQueue();
    if (module) {
        state.stopTimer();
        module->OnClose();
    }
    // A module that ended itself outside a collection has no other owner;
    // one in a collection is destroyed when the collection lets it go; one
    // whose Terminate timed out is destroyed here, now that no handler runs.
    // Nobody waits for the thread of such a module, nor for one whose module
    // was destroyed without Terminate: that thread lets itself go.
    bool destroyHere = false;
    {
        std::lock_guard lock(state.mutex);
        state.module = nullptr;
        state.loopEnded = true;
        destroyHere = module && (state.releaseModule || (!held && !module->GetCollection()));
        if ((!module || destroyHere) && state.thread.joinable()) {
            state.thread.detach();
        }
    }
    if (destroyHere) {
        delete module;
    }
}

std::unique_ptr<CModuleCollectionNew> CModuleCollectionNew::Create(const std::string& logFolder,
    const std::string& secondFolder)
{
    return std::unique_ptr<CModuleCollectionNew>(new CModuleCollectionNew(logFolder, secondFolder));
}

CModuleCollectionNew::CModuleCollectionNew(std::string logFolder, std::string secondFolder)
    : logFolder_(std::move(logFolder))
    , secondFolder_(std::move(secondFolder))
{
}

CModuleCollectionNew::~CModuleCollectionNew()
{
    TerminateAll();
}

bool CModuleCollectionNew::AddModule(CModuleBaseNew* module)
{
    if (!module || !module->InitModule(this, logFolder_, secondFolder_)) {
        return false;
    }
    const std::string name = module->GetName();
    RemoveModule(name);
    std::lock_guard lock(mutex_);
    modules_[name] = module;
    return true;
}

void CModuleCollectionNew::RemoveModule(const std::string& name)
{
    CModuleBaseNew* module = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = modules_.find(name);
        if (it == modules_.end()) {
            return;
        }
        module = it->second;
        modules_.erase(it);
    }
    end(module);
}

CModuleBaseNew* CModuleCollectionNew::FindModule(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    auto it = modules_.find(name);
    return it == modules_.end() ? nullptr : it->second;
}

bool CModuleCollectionNew::Startup()
{
    std::vector<std::string> names;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [name, module] : modules_) {
            names.push_back(name);
        }
    }
    // By name: the map is the main thread's, but a module started first
    // already runs.
    for (const std::string& name : names) {
        CModuleBaseNew* module = FindModule(name);
        if (module && !module->Startup()) {
            TerminateAll();
            return false;
        }
    }
    CModuleMessageNew completed(CMD_STARTUP_COMPLETED);
    for (const std::string& name : names) {
        PostMessage("MAIN", name, completed);
    }
    return true;
}

bool CModuleCollectionNew::PostMessage(const std::string& sender, const std::string& receiver,
    CModuleMessageNew& message)
{
    // Held while the receiver queues its copy, so that it is not ended meanwhile.
    std::lock_guard lock(mutex_);
    auto it = modules_.find(receiver);
    if (it == modules_.end()) {
        return false;
    }
    message.SetSender(sender);
    message.SetReceiver(receiver);
    return it->second->PushMessage(message);
}

void CModuleCollectionNew::TerminateAll()
{
    // One module at a time in map order: the ones not reached yet still
    // take messages (an OnClose may post to them).
    for (;;) {
        CModuleBaseNew* module = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (modules_.empty()) {
                return;
            }
            module = modules_.begin()->second;
            modules_.erase(modules_.begin());
        }
        end(module);
    }
}

void CModuleCollectionNew::end(CModuleBaseNew* module)
{
    // The collection owns a module that never started; a started one is
    // destroyed by its Terminate.
    auto state = module->thread();
    if (!state) {
        delete module;
        return;
    }
    module->Terminate();
    bool ended = false;
    {
        std::lock_guard stateLock(state->mutex);
        ended = state->loopEnded;
    }
    if (!ended) {
        std::lock_guard lock(mutex_);
        outliving_.push_back(std::move(state));
    }
}

bool CModuleCollectionNew::WaitForModuleThreads(platform::Milliseconds timeout)
{
    std::vector<std::shared_ptr<ModuleThreadState>> outliving;
    {
        std::lock_guard lock(mutex_);
        outliving = outliving_;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (const auto& state : outliving) {
        const auto left = std::chrono::duration_cast<platform::Milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!state->ended.wait(std::max(left, platform::Milliseconds(0)))) {
            return false;
        }
    }
    return true;
}

void CModuleCollectionNew::forget(CModuleBaseNew* module)
{
    std::lock_guard lock(mutex_);
    for (auto it = modules_.begin(); it != modules_.end(); ++it) {
        if (it->second == module) {
            modules_.erase(it);
            return;
        }
    }
}

} // namespace vemo::pimo
