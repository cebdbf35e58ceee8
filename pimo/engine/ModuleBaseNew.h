// The newer module framework: a module is a named object with a worker
// thread of its own that reacts to messages (and to its timer and awaited
// events) only; a collection holds the modules by name, starts them and
// routes messages between them. Construction, AddModule, Startup (with
// every OnInit) and TerminateAll run on the application's main thread;
// handlers, OnStartupCompleted, OnTimer and OnClose on the module's thread;
// PostMessage, DistributeMessage and Log on any thread.
#pragma once

#include <cstdarg>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pimo/engine/logger.h"
#include "pimo/engine/module_common.h"
#include "pimo/engine/module_message.h"
#include "platform/message_queue.h"

namespace vemo::pimo {

MODULE_MESSAGE(CMD_STARTUP_COMPLETED)
MODULE_MESSAGE(CMD_SUBSCRIBE_MESSAGE)

class CModuleCollectionNew;
class CModuleThread;
struct ModuleThreadState;

class CModuleBaseNew : public ModuleCommon<CModuleBaseNew, CModuleMessageNew> {
public:
    PUBLISH_MESSAGE(MSG_LOGDATA)

    // Log and error file limit of this generation.
    static constexpr std::int32_t kLogLimit = 500000;

    explicit CModuleBaseNew(const std::string& name);
    CModuleBaseNew(const CModuleBaseNew&) = delete;
    CModuleBaseNew& operator=(const CModuleBaseNew&) = delete;
    virtual ~CModuleBaseNew();

    // Derived modules report the base's run-time class.
    const char* GetRuntimeClassName() const { return "CModuleBaseNew"; }

    bool InitModule(CModuleCollectionNew* collection, const std::string& logFolder, const std::string& secondFolder);
    bool Startup();
    // From another thread: ends the thread (at most 5000 ms, scaled) and
    // destroys the module, at once when the thread ended, else as soon as
    // it does. From the module's own thread: the loop ends after the
    // running handler and closes the module. Nothing without a thread.
    void Terminate();

    bool PushMessage(const CModuleMessageNew& message);
    bool PostMessage(const std::string& receiver, CModuleMessageNew& message);
    bool DistributeMessage(CModuleMessageNew& message);
    using ModuleCommon::AddMessageHandler;
    template <class Module>
    bool AddMessageHandler(CModuleMessageNewTypeAccessor type, bool (Module::*handler)(CModuleMessageNew&))
    {
        return AddMessageHandler(type, bind(handler));
    }
    bool SubscribeMessage(const std::string& publisher, CModuleMessageNewTypeAccessor type, Handler handler);
    template <class Module>
    bool SubscribeMessage(const std::string& publisher, CModuleMessageNewTypeAccessor type,
        bool (Module::*handler)(CModuleMessageNew&))
    {
        return SubscribeMessage(publisher, type, bind(handler));
    }
    bool OnSubscribeMessage(CModuleMessageNew& message);

    void SetTimer(UINT period);
    void KillTimer();

    std::string GetName() const { return name_; }
    const std::string& GetSecondFolder() const { return secondFolder_; }
    CLogger* GetLogger() const { return logFiles_.logger.get(); }
    CModuleCollectionNew* GetCollection() const { return collection_; }
    // True while the module holds a running thread.
    bool IsRunning() const;

    bool Log(int fileId, const char* sourceFile, int line, WORD level, const char* format, ...)
        __attribute__((format(printf, 6, 7)));
    bool LogV(int fileId, const char* sourceFile, int line, WORD level, const char* format, va_list arguments);

protected:
    virtual bool OnTimer();

private:
    friend class CModuleThread;
    friend class CModuleCollectionNew;

    template <class Module> Handler bind(bool (Module::*handler)(CModuleMessageNew&))
    {
        Module* self = static_cast<Module*>(this);
        return [self, handler](CModuleMessageNew& message) { return (self->*handler)(message); };
    }
    std::shared_ptr<ModuleThreadState> thread() const;
    bool onOwnThread() const;
    // SetTimer (a period) and KillTimer (none), on whichever thread.
    void controlTimer(std::optional<UINT> period);

    std::shared_ptr<ModuleThreadState> thread_; // guarded by threadMutex_
    mutable std::mutex threadMutex_;
    CModuleCollectionNew* collection_ = nullptr;
    bool forgotten_ = false; // Terminate took the module out of its collection
    // Published types whose subscriptions this module accepted; its records
    // leave their lists with it. Guarded by threadMutex_.
    std::vector<CPublishedMessageNew*> acceptedTypes_;
    std::string name_;
    std::string secondFolder_;
    ModuleLogFiles logFiles_;
};

// A module's worker thread: its loop takes queued messages and awaited
// events until WM_QUIT. The running thread keeps its own state alive and
// lets it go when the loop ends.
class CModuleThread {
public:
    // Starts the thread; false when it cannot be made.
    static bool Create(CModuleBaseNew* module);
    // The thread's filter: module messages taken by a nested loop (a
    // dialog's modal loop) are dispatched and freed here.
    static bool ProcessMessageFilter(int code, MSG& message);

private:
    static DWORD Run(const std::shared_ptr<ModuleThreadState>& state);
    // Run's steps: the queued messages dispatched (false at WM_QUIT); one
    // wait for a message or a module's event (false when it fails); the
    // module closed and handed over at the loop's end.
    static bool DispatchQueued(ModuleThreadState& state);
    static bool WaitForInput(ModuleThreadState& state, std::vector<platform::Waitable*>& events, DWORD& exitCode);
    static void EndLoop(ModuleThreadState& state);
};

class CModuleCollectionNew {
public:
    // The program passes platform::logDirectory() as the log folder.
    static std::unique_ptr<CModuleCollectionNew> Create(const std::string& logFolder, const std::string& secondFolder);
    ~CModuleCollectionNew();

    // The collection owns the module from a successful call on (replacing
    // and terminating one of the same name).
    bool AddModule(CModuleBaseNew* module);
    void RemoveModule(const std::string& name);
    CModuleBaseNew* FindModule(const std::string& name) const;
    bool Startup();
    bool PostMessage(const std::string& sender, const std::string& receiver, CModuleMessageNew& message);
    void TerminateAll();
    // Main thread, after its modules were ended: waits until the threads
    // that outlived their module's Terminate wait (a handler or a close
    // that took longer) have ended too, their modules closed and destroyed;
    // at most `timeout`. True when none of them runs any more.
    bool WaitForModuleThreads(platform::Milliseconds timeout);

    const std::string& GetLogFolder() const { return logFolder_; }

private:
    friend class CModuleBaseNew;

    CModuleCollectionNew(std::string logFolder, std::string secondFolder);
    void end(CModuleBaseNew* module);
    // Drops the entry when it still names this module.
    void forget(CModuleBaseNew* module);

    // Any thread looks receivers up while the main thread adds and ends
    // modules; recursive, since a receiver's error record may be offered to
    // "MSG_LOGDATA" subscribers through this collection.
    mutable std::recursive_mutex mutex_;
    std::map<std::string, CModuleBaseNew*> modules_;
    // The threads of ended modules whose loops ran on past Terminate's wait.
    std::vector<std::shared_ptr<ModuleThreadState>> outliving_;
    std::string logFolder_;
    std::string secondFolder_;
};

} // namespace vemo::pimo
