// The per-thread message queue of the system's threads: messages posted to
// a thread wait in its queue until that thread takes them; WM_QUIT ends a
// get loop; timers (per window or per thread) deliver WM_TIMER to the
// thread that set them. A thread's queue is made the first time it calls a
// message function and ends with the thread. Posting is thread-safe; taking
// messages, peeking and timers belong to the queue's own thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/thread_checker.h"
#include "platform/waitable.h"
#include "platform/win32_types.h"

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr DWORD QS_ALLINPUT = 0x04FF;

struct MSG {
    HWND hwnd = nullptr;
    UINT message = WM_NULL;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
};

namespace vemo::platform {

class MessageQueue final : public Waitable {
public:
    // Most messages a queue holds; a post past it fails (ERROR_TOO_MANY_POSTS).
    static constexpr std::size_t kCapacity = 10000;

    // The calling thread's queue, made on first use.
    static MessageQueue& current();

    // Thread-safe. False when the queue is full.
    bool post(const MSG& message);
    void postQuit(int exitCode);

    // Owner thread only. `filterMin`/`filterMax` 0/0 take every message;
    // a non-null window takes only that window's messages. Posted messages
    // come first in posting order, then WM_QUIT, then due timers.
    // get() waits; it returns false for WM_QUIT (stored in `message`).
    bool get(MSG& message, HWND window = nullptr, UINT filterMin = 0, UINT filterMax = 0);
    bool peek(MSG& message, HWND window = nullptr, UINT filterMin = 0, UINT filterMax = 0, UINT remove = PM_REMOVE);
    bool hasInput() const;

    // Owner thread only. A null window makes a thread timer with a new id,
    // which is returned; otherwise the id is the caller's, and setting it
    // again restarts the timer. Returns 0 on failure.
    UINT_PTR setTimer(HWND window, UINT_PTR id, Milliseconds interval);
    bool killTimer(HWND window, UINT_PTR id);

    MessageQueue() = default;
    ~MessageQueue() override;

private:
    struct Timer {
        HWND window;
        UINT_PTR id;
        Milliseconds interval;
        SteadyTime due;
    };

    bool isSignaledLocked() const override;
    std::optional<SteadyTime> nextChangeLocked() const override;
    bool takeLocked(MSG& message, HWND window, UINT filterMin, UINT filterMax, bool remove);

    std::deque<MSG> posted_;
    std::optional<int> quitCode_;
    std::vector<Timer> timers_;
    UINT_PTR nextThreadTimerId_ = 1;
    VEMO_THREAD_CHECKER(ownerThread_);
};

// The two hooks every message loop of the system goes through. A loop
// offers each message it takes to the calling thread's filter first
// (CallMsgFilter); the filter that consumes a message returns true, so a
// nested loop run on a thread (a dialog's modal loop) still serves what the
// thread's own loop would (module messages). Messages addressed to a window
// go to the process's window dispatch (DispatchMessage), which the dialog
// layer installs; without one they are dropped. A filter belongs to its
// thread and is called only there; the dispatch is process-wide.
using MessageFilter = std::function<bool(int code, MSG& message)>;
using WindowDispatch = std::function<LRESULT(const MSG& message)>;

// Installs the calling thread's filter (an empty one removes it) and returns
// the one it replaces.
MessageFilter setThreadMessageFilter(MessageFilter filter);
// Installs the process's window dispatch; returns the one it replaces.
WindowDispatch setWindowDispatch(WindowDispatch dispatch);

} // namespace vemo::platform

// Codes a loop passes to CallMsgFilter: which kind of loop offers the message.
inline constexpr int MSGF_DIALOGBOX = 0;
inline constexpr int MSGF_MESSAGEBOX = 1;
inline constexpr int MSGF_MENU = 2;
inline constexpr int MSGF_USER = 4096;

// The system's own spelling, on the calling thread's queue.
BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
BOOL GetMessage(MSG* message, HWND window, UINT filterMin, UINT filterMax);
BOOL PeekMessage(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT remove);
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, void* timerProc);
BOOL KillTimer(HWND window, UINT_PTR id);
// TRUE when the calling thread's filter consumed the message.
BOOL CallMsgFilter(MSG* message, int code);
// Hands a message for a window to the window dispatch; 0 (and the message
// dropped) without a window or without a dispatch.
LRESULT DispatchMessage(const MSG* message);
// Nothing to translate here (no keyboard input): FALSE.
BOOL TranslateMessage(const MSG* message);
// Waits for one of the objects or for input in the calling thread's queue;
// WAIT_OBJECT_0 + count means input. Only "any" waits are supported.
DWORD MsgWaitForMultipleObjects(DWORD count, vemo::platform::Waitable* const* objects, BOOL waitAll, DWORD milliseconds,
    DWORD wakeMask);
