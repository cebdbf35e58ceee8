/*
 * Runs each newer module on a worker thread described by a shared ModuleThreadState. Startup runs
 * OnInit, registers the subscription and startup-completed handlers and creates the thread.
 * PushMessage hands heap copies of messages to that thread's queue, and Terminate asks the loop to
 * quit, waits for it and destroys the module. Traffic between modules goes through the collection
 * by receiver name, and published types keep subscriber records that DistributeMessage walks.
 */
#include "pimo/engine/ModuleBaseNew.h"
#include "pimo/engine/module_thread_state.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "platform/thread.h"
#include "platform/time_scale.h"

namespace vemo::pimo {

// Records at level 255 into file 1, tagged with this source file's name and line.
#define MODULE_RECORD(...) Log(1, sourceName(__FILE__), __LINE__, 255, __VA_ARGS__)

namespace {

// While this thread offers a "MSG_LOGDATA" message to its subscribers, its
// own log calls are dropped so that logging cannot recurse. Per thread:
// other threads' records are never lost.
thread_local bool distributingLogData = false;

} // namespace

CModuleBaseNew::CModuleBaseNew(const std::string& name)
    : name_(name)
{
}

CModuleBaseNew::~CModuleBaseNew()
{
    if (auto state = thread()) {
        std::unique_lock lock(state->mutex);
        // Still holding its thread means the module is being destroyed without Terminate: it is
        // detached from the state and the loop is told to quit first.
        if (state->moduleHoldsThread && state->module == this) {
            state->module = nullptr;
            state->moduleHoldsThread = false;
            PostThreadMessage(state->id, WM_QUIT, 0, 0);
            // The state lock is released before the record and the wait of up to 5000 ms, so
            // nothing else that needs it is held up meanwhile.
            lock.unlock();
            MODULE_RECORD("Destructing CModuleBaseNewObject without using Terminate()!");
            // The loop may be waiting on this module's events: they go
            // only once it has ended (at most as long as Terminate waits).
            if (state->id != GetCurrentThreadId()
                && state->ended.wait(platform::scaled(platform::Milliseconds(5000)))) {
                // Joined only after a successful wait from another thread; a module destroyed on
                // its own thread cannot wait for it, and a timed-out thread is not joined.
                state->join();
            }
        } else if (state->module == this) {
            state->module = nullptr;
        }
    }
    if (collection_ && !forgotten_) {
        collection_->forget(this);
    }
    // The records this module accepted would name a destroyed publisher.
    std::lock_guard lock(threadMutex_);
    for (CPublishedMessageNew* type : acceptedTypes_) {
        type->RemoveSubscribersOf(this);
    }
}

std::shared_ptr<ModuleThreadState> CModuleBaseNew::thread() const
{
    std::lock_guard lock(threadMutex_);
    return thread_;
}

bool CModuleBaseNew::IsRunning() const
{
    auto state = thread();
    if (!state) {
        return false;
    }
    std::lock_guard lock(state->mutex);
    return state->moduleHoldsThread;
}

bool CModuleBaseNew::onOwnThread() const
{
    auto state = thread();
    return state && state->id == GetCurrentThreadId();
}

bool CModuleBaseNew::InitModule(CModuleCollectionNew* collection, const std::string& logFolder,
    const std::string& secondFolder)
{
    secondFolder_ = secondFolder;
    collection_ = collection;
    if (!logFiles_.logger) {
        logFiles_.create(logFolder, name_, name_, kLogLimit);
    }
    return true;
}

bool CModuleBaseNew::Startup()
{
    // A module that already has a thread state was started before, so a second Startup is refused.
    if (thread()) {
        MODULE_RECORD("ERROR: CModuleBaseNew::Startup(): Module is already running!");
        return false;
    }
    if (!OnInit()) {
        MODULE_RECORD("CModuleBaseNew::Startup(): Call to Init() returned false!");
        return false;
    }
    // Both handlers are registered before the thread exists, so the first messages it takes find
    // them.
    AddMessageHandler(CMD_SUBSCRIBE_MESSAGE, &CModuleBaseNew::OnSubscribeMessage);
    AddMessageHandler(CMD_STARTUP_COMPLETED, [this](CModuleMessageNew&) { return OnStartupCompleted(); });
    if (!CModuleThread::Create(this)) {
        MODULE_RECORD("CModuleBaseNew::Startup(): Module Thread creation failed!");
        return false;
    }
    return true;
}

void CModuleBaseNew::Terminate()
{
    auto state = thread();
    if (!state) {
        return;
    }
    // On its own thread the module cannot wait for itself: it only lets the thread go and queues
    // WM_QUIT, and the loop ends after the running handler.
    if (state->id == GetCurrentThreadId()) {
        std::lock_guard lock(state->mutex);
        if (state->moduleHoldsThread) {
            state->moduleHoldsThread = false;
            PostThreadMessage(state->id, WM_QUIT, 0, 0);
        }
        return;
    }
    {
        std::lock_guard lock(state->mutex);
        if (state->moduleHoldsThread) {
            PostThreadMessage(state->id, WM_QUIT, 0, 0);
        }
    }
    // Taken out of the collection before the wait, so no message is routed to it while it ends;
    // forgotten_ keeps the destructor from doing this again.
    if (collection_ && !forgotten_) {
        collection_->forget(this);
    }
    forgotten_ = true;
    // If the wait is met, or times out after the loop has ended anyway, the thread is joined and
    // the module deletes itself. It must therefore have been made with new, and the caller must
    // not touch it afterwards.
    if (!state->ended.wait(platform::scaled(platform::Milliseconds(5000)))) {
        MODULE_RECORD("CModuleBaseNew::Terminate(): Wait timed out! ");
        std::unique_lock lock(state->mutex);
        if (!state->loopEnded) {
            // A handler still runs on the thread: the thread destroys the
            // module when its loop ends.
            state->releaseModule = true;
            return;
        }
    }
    state->join();
    delete this;
}

bool CModuleBaseNew::PushMessage(const CModuleMessageNew& message)
{
    auto state = thread();
    if (!state) {
        MODULE_RECORD(
            "ERROR CModuleBaseNew::PushMessage(): Module Thread not initialized! Was Startup called() before?");
        return false;
    }
    // The heap copy travels as the WPARAM of a WM_APP message. It leaves the unique_ptr only once
    // posting succeeded; otherwise it is freed here.
    auto copy = std::make_unique<CModuleMessageNew>(message);
    bool posted = false;
    {
        // Under the lock: once the loop has let the module go nothing more
        // reaches its queue, so no copy is left there unfreed.
        std::lock_guard lock(state->mutex);
        if (!state->moduleHoldsThread) {
            // With the thread already let go, no post is tried and the call fails with this error
            // set.
            SetLastError(ERROR_INVALID_THREAD_ID);
        } else {
            posted = PostThreadMessage(state->id, WM_APP, reinterpret_cast<WPARAM>(copy.get()), 0) != FALSE;
        }
    }
    if (!posted) {
        MODULE_RECORD("ERROR CModuleBaseNew::PushMessage(): PostThreadMessage() failed!");
        return false;
    }
    copy.release(); // the receiving thread frees it after the handler
    return true;
}

bool CModuleBaseNew::PostMessage(const std::string& receiver, CModuleMessageNew& message)
{
    if (!collection_) {
        MODULE_RECORD(
            "CModuleBaseNew::PostMessage(): ERROR: Pointer to ModuleCollectionNew not valid! Was InitModule() called?");
        return false;
    }
    if (!collection_->PostMessage(name_, receiver, message)) {
        MODULE_RECORD("CModuleBaseNew::PostMessage(): ERROR: Failed to post message [%s] to module [%s]!",
            message.GetType()->GetName().c_str(), receiver.c_str());
        return false;
    }
    return true;
}

bool CModuleBaseNew::DistributeMessage(CModuleMessageNew& message)
{
    if (!collection_) {
        MODULE_RECORD("CModuleBaseNew::DistributeMessage(): ERROR: Pointer to ModuleCollectionNew not valid! Was "
                      "InitModule() called?");
        return false;
    }
    // Only types declared as published keep subscriber lists; any other type is refused.
    auto* published = dynamic_cast<CPublishedMessageNew*>(message.GetType());
    if (!published) {
        MODULE_RECORD(
            "CModuleBaseNew::DistributeMessage() ERROR: Message [%s] was not created using macro PUBLISH_MESSAGE())!",
            message.GetType()->GetName().c_str());
        return false;
    }
    for (const auto& [record, subscriber] : published->SubscribersOf(this)) {
        // A subscriber that cannot be reached is dropped from the list, so later distributions
        // skip it.
        if (!PostMessage(subscriber, message)) {
            MODULE_RECORD("Posting Message [%s] to [%s] failed! Receiver removed from subscriber list.",
                published->GetName().c_str(), subscriber.c_str());
            published->RemoveSubscriber(record);
        }
    }
    return true;
}

bool CModuleBaseNew::SubscribeMessage(const std::string& publisher, CModuleMessageNewTypeAccessor type, Handler handler)
{
    // The request carries the wanted type and is handled on the publisher's thread. The local
    // handler is added once the request is posted, not once it is accepted.
    CModuleMessageNew request(CMD_SUBSCRIBE_MESSAGE);
    request.m_pTypeParam = type();
    if (!PostMessage(publisher, request)) {
        MODULE_RECORD("CModuleBaseNew::SubscribeMessage() ERROR: Failed to subscribe message [%s] from module [%s!]",
            type()->GetName().c_str(), publisher.c_str());
        return false;
    }
    return AddMessageHandler(type, std::move(handler));
}

bool CModuleBaseNew::OnSubscribeMessage(CModuleMessageNew& message)
{
    auto* published = acceptSubscription<CPublishedMessageNew>(message);
    if (!published) {
        return false;
    }
    std::lock_guard lock(threadMutex_);
    // Each accepted type is listed once, so the destructor clears this module's records from it
    // once.
    if (std::find(acceptedTypes_.begin(), acceptedTypes_.end(), published) == acceptedTypes_.end()) {
        acceptedTypes_.push_back(published);
    }
    return true;
}

void CModuleBaseNew::SetTimer(UINT period)
{
    controlTimer(period);
}

void CModuleBaseNew::KillTimer()
{
    controlTimer(std::nullopt);
}

void CModuleBaseNew::controlTimer(std::optional<UINT> period)
{
    auto state = thread();
    if (!state) {
        return;
    }
    // From another thread the period travels in WPARAM, with 0 meaning stop, so SetTimer(0) there
    // acts as KillTimer.
    if (state->id != GetCurrentThreadId()) {
        // The timer is the module thread's own: it is asked there (0 stops it).
        PostThreadMessage(state->id, kTimerControl, period.value_or(0), 0);
        return;
    }
    // Any running timer is stopped first, so at most one is active. With no window the id argument
    // is ignored and the returned id is kept in timerId.
    state->stopTimer();
    if (period) {
        state->timerId = ::SetTimer(nullptr, 1, *period, nullptr);
    }
}

bool CModuleBaseNew::Log(int fileId, const char* sourceFile, int line, WORD level, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const bool result = LogV(fileId, sourceFile, line, level, format, arguments);
    va_end(arguments);
    return result;
}

bool CModuleBaseNew::LogV(int fileId, const char* sourceFile, int line, WORD level, const char* format,
    va_list arguments)
{
    if (distributingLogData) {
        return true;
    }
    CLogger* logger = GetLogger();
    if (!logger) {
        return false;
    }
    if (!logger->IsLevelEnabled(level)) {
        return true;
    }
    const std::string text = formatText(format, arguments);
    auto* logData = static_cast<CPublishedMessageNew*>(MSG_LOGDATA());
    // Subscribers get the text, file id, source file (empty for null) and line. Clearing the flag
    // afterwards lets later records on this thread be distributed again.
    if (logData->HasSubscribers()) {
        distributingLogData = true;
        CModuleMessageNew message(MSG_LOGDATA);
        message.m_strParam1 = text;
        message.m_nParam1 = fileId;
        message.m_strParam2 = sourceFile ? sourceFile : "";
        message.m_nParam2 = line;
        DistributeMessage(message);
        distributingLogData = false;
    }
    return logger->WriteLog(fileId, sourceFile, line, level, "%s", text.c_str()) != 0;
}

bool CModuleBaseNew::OnTimer()
{
    MODULE_RECORD("CModuleBaseNew::OnTimer(): THIS IS DEFAULT OnTimer()! Derive this in own modules!");
    // The default stops the timer, so its record is written once rather than every period.
    KillTimer();
    return true;
}

} // namespace vemo::pimo
