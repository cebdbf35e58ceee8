#include "client/core/CSarnEventDispatcher.h"

#include <algorithm>
#include <exception>

#include "client/core/CSarnEvents_Filter.h"
#include "client/core/CSarnEvents_Listener.h"
#include "platform/log.h"
#include "platform/thread.h"

CSarnEventDispatcher::CSarnEventDispatcher() = default;

CSarnEventDispatcher::~CSarnEventDispatcher()
{
    Stop();
}

bool CSarnEventDispatcher::onDispatcherThread() const
{
    std::lock_guard lock(m_queueLock);
    return m_threadId != 0 && m_threadId == GetCurrentThreadId();
}

void CSarnEventDispatcher::joinLocked()
{
    if (m_thread) {
        m_thread->join();
        m_thread.reset();
    }
    std::lock_guard lock(m_queueLock);
    m_startState = StartState::Idle;
    m_stopRequested = false;
    m_threadId = 0;
}

bool CSarnEventDispatcher::startLocked()
{
    {
        std::lock_guard lock(m_queueLock);
        if (m_startState == StartState::Started) {
            return true;
        }
        m_startState = StartState::Pending;
    }
    m_thread = std::make_unique<vemo::platform::Thread>("sarn-dispatch", [this] { return run(); });
    std::unique_lock lock(m_queueLock);
    m_wake.wait(lock, [this] { return m_startState != StartState::Pending; });
    return m_startState == StartState::Started;
}

bool CSarnEventDispatcher::AddListener(CSarnEvents_Listener* listener, CSarnEvents_Filter* filter)
{
    if (listener == nullptr) {
        return false;
    }
    // From inside a listener the thread evidently runs; taking the lifecycle
    // lock there could deadlock with a Stop that waits for this very thread.
    if (onDispatcherThread()) {
        std::lock_guard lock(m_listenerLock);
        m_listeners.push_back({listener, filter});
        return true;
    }
    std::lock_guard lifecycle(m_lifecycle);
    for (;;) {
        if (stopRequested()) {
            // A thread asked to end from inside a listener is joined before
            // the listener lock is taken: it may be waiting for that lock.
            joinLocked();
        }
        // The listener lock is held from the start on, so a new thread cannot
        // deliver a message queued earlier before this pair is in the list.
        std::lock_guard lock(m_listenerLock);
        // Holding both locks, nobody can ask the thread to end any more; but
        // a listener may have done so just before.
        if (stopRequested()) {
            continue;
        }
        if (!startLocked()) {
            joinLocked(); // the thread ended at its failed hook
            return false;
        }
        m_listeners.push_back({listener, filter});
        return true;
    }
}

bool CSarnEventDispatcher::stopRequested() const
{
    std::lock_guard lock(m_queueLock);
    return m_stopRequested;
}

void CSarnEventDispatcher::RemoveListener(CSarnEvents_Listener* listener)
{
    std::lock_guard lock(m_listenerLock);
    const auto found = std::find_if(m_listeners.begin(), m_listeners.end(),
        [listener](const Registration& entry) { return entry.listener == listener; });
    if (found != m_listeners.end()) {
        m_listeners.erase(found);
    }
}

void CSarnEventDispatcher::Stop()
{
    if (onDispatcherThread()) {
        // Asked from inside a listener: the thread ends after this message,
        // and the next start, Stop or the destructor joins it.
        {
            std::lock_guard lock(m_queueLock);
            m_stopRequested = true;
        }
        m_wake.notify_all();
        return;
    }
    std::lock_guard lifecycle(m_lifecycle);
    if (!m_thread) {
        return;
    }
    {
        std::lock_guard lock(m_queueLock);
        m_stopRequested = true;
    }
    m_wake.notify_all();
    joinLocked();
}

bool CSarnEventDispatcher::IsRunning() const
{
    std::lock_guard lock(m_queueLock);
    return m_startState == StartState::Started && !m_stopRequested;
}

std::size_t CSarnEventDispatcher::GetListenerCount() const
{
    std::lock_guard lock(m_listenerLock);
    return m_listeners.size();
}

int CSarnEventDispatcher::PostEvent(long PacketSize, const unsigned char* Data, unsigned int Cat, long EventType,
    short RequesterInstanceId, unsigned long RequesterCallbackCode)
{
    if (PacketSize < 0 || (PacketSize > 0 && Data == nullptr)) {
        return -1;
    }
    Message message{PacketSize, std::vector<std::uint8_t>(Data, Data + PacketSize), Cat, EventType, RequesterInstanceId,
        RequesterCallbackCode};
    {
        std::lock_guard lock(m_queueLock);
        m_queue.push_back(std::move(message));
    }
    m_wake.notify_all();
    return 0;
}

bool CSarnEventDispatcher::notifyListeners()
{
    return true;
}

bool CSarnEventDispatcher::stopNotifyingListeners()
{
    return true;
}

DWORD CSarnEventDispatcher::run()
{
    {
        std::lock_guard lock(m_queueLock);
        m_threadId = GetCurrentThreadId();
    }
    const bool started = notifyListeners();
    {
        std::lock_guard lock(m_queueLock);
        m_startState = started ? StartState::Started : StartState::Failed;
    }
    m_wake.notify_all();
    if (!started) {
        return 1;
    }
    for (;;) {
        Message message;
        {
            std::unique_lock lock(m_queueLock);
            m_wake.wait(lock, [this] { return m_stopRequested || !m_queue.empty(); });
            if (m_stopRequested) {
                m_queue.clear();
                break;
            }
            message = std::move(m_queue.front());
            m_queue.pop_front();
        }
        deliver(message);
    }
    if (!stopNotifyingListeners()) {
        VEMO_LOG_WARN("event dispatcher: the end hook failed");
    }
    return 0;
}

void CSarnEventDispatcher::deliver(Message& message)
{
    unsigned char* data = message.data.empty() ? nullptr : message.data.data();
    std::lock_guard lock(m_listenerLock);
    // Indexed afresh at each step: a listener may add or remove pairs.
    for (std::size_t i = 0; i < m_listeners.size(); ++i) {
        const Registration entry = m_listeners[i];
        try {
            if (entry.filter == nullptr
                || entry.filter->acceptMessage(message.size, data, message.category, message.eventType,
                    message.requesterInstanceId, message.requesterCallbackCode)) {
                entry.listener->messageReceived(message.size, data, message.category, message.eventType,
                    message.requesterInstanceId, message.requesterCallbackCode);
            }
        } catch (const std::exception& error) {
            VEMO_LOG_ERROR("event dispatcher: a listener threw: %s", error.what());
        } catch (...) {
            VEMO_LOG_ERROR("event dispatcher: a listener threw");
        }
    }
}
