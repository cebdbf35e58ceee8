// Hands every message the phone sends to the registered listeners: producers
// (the direct road's receive thread, the server road's event sink) post
// messages from any thread; one dispatcher thread delivers them, in posting
// order, to each listener whose filter accepts them, in the order the
// listeners were added. Owned by a command object (or, on the server road,
// by the server client, which derives from it and overrides the start and
// end hooks). The dispatcher owns no listener or filter.
//
// Threads: PostEvent from any thread; AddListener, RemoveListener and Stop
// from any thread, including from inside a listener's messageReceived.
// A derived class whose hooks matter calls Stop in its own destructor: by
// the time the base destructor stops the thread, only the base hooks remain.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win32_types.h"

class CSarnEvents_Filter;
class CSarnEvents_Listener;

namespace vemo::platform {
class Thread;
}

class CSarnEventDispatcher {
public:
    CSarnEventDispatcher();
    virtual ~CSarnEventDispatcher();
    CSarnEventDispatcher(const CSarnEventDispatcher&) = delete;
    CSarnEventDispatcher& operator=(const CSarnEventDispatcher&) = delete;

    // Starts the dispatcher thread when it does not run and appends the pair
    // (the filter may be null: every message). False, with nothing added,
    // when the start hook failed; a later call tries again.
    virtual bool AddListener(CSarnEvents_Listener* listener, CSarnEvents_Filter* filter = nullptr);
    // Removes the first pair of this listener; an unknown one changes nothing.
    virtual void RemoveListener(CSarnEvents_Listener* listener);
    // Ends the dispatcher thread after the message it is delivering; messages
    // still queued are dropped. Returns at once when no thread runs. Called
    // from a listener, it only asks the thread to end.
    virtual void Stop();

    // Copies the message and queues it for delivery. 0; -1 (nothing queued)
    // for a negative size or missing bytes.
    int PostEvent(long PacketSize, const unsigned char* Data, unsigned int Cat, long EventType,
        short RequesterInstanceId, unsigned long RequesterCallbackCode);

    bool IsRunning() const;
    std::size_t GetListenerCount() const;

protected:
    // Start hook: runs on the dispatcher thread before any delivery; false
    // ends the thread and fails the AddListener that started it.
    virtual bool notifyListeners();
    // End hook: runs on the dispatcher thread as it ends. Its result is only
    // reported; Stop returns either way.
    virtual bool stopNotifyingListeners();

private:
    struct Message {
        long size;
        std::vector<std::uint8_t> data;
        unsigned int category;
        long eventType;
        short requesterInstanceId;
        unsigned long requesterCallbackCode;
    };
    struct Registration {
        CSarnEvents_Listener* listener;
        CSarnEvents_Filter* filter;
    };
    enum class StartState { Idle, Pending, Started, Failed };

    DWORD run();
    void deliver(Message& message);
    bool onDispatcherThread() const;
    bool stopRequested() const;
    bool startLocked();
    void joinLocked();

    // Serialises starting and stopping the thread; taken before the listener
    // lock, never by the dispatcher thread. Joining never holds the listener
    // lock: the thread may be waiting for it.
    std::mutex m_lifecycle;
    std::unique_ptr<vemo::platform::Thread> m_thread;

    // The queue, the stop request and the start report.
    mutable std::mutex m_queueLock;
    std::condition_variable m_wake;
    std::deque<Message> m_queue;
    bool m_stopRequested = false;
    StartState m_startState = StartState::Idle;
    DWORD m_threadId = 0;

    // Held while delivering; re-entrant so a listener may add or remove pairs.
    mutable std::recursive_mutex m_listenerLock;
    std::vector<Registration> m_listeners;
};
