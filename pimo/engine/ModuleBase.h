// The older module framework, on which the script engine runs: a module has
// no thread and no queue; its collection runs every OnInit and then every
// OnStartupCompleted synchronously on the caller's thread, and the owner
// calls the module's operations directly, closes it (OnClose) and destroys
// it. Its message types are its own, distinct from the newer framework's.
// All of it runs on the owner's thread, except logging (any thread).
#pragma once

#include <cstdarg>
#include <map>
#include <memory>
#include <string>

#include "pimo/engine/logger.h"
#include "pimo/engine/module_common.h"
#include "pimo/engine/module_message.h"

namespace vemo::pimo {

namespace older {
MODULE_MESSAGE_OLD(CMD_SUBSCRIBE_MESSAGE)
}

class CModuleCollection;

class CModuleBase : public ModuleCommon<CModuleBase, CModuleMessage> {
public:
    PUBLISH_MESSAGE_OLD(MSG_LOGDATA)

    static constexpr std::int32_t kLogLimit = 1500000;

    CModuleBase(const std::string& name, const std::string& nameSuffix);
    CModuleBase(const CModuleBase&) = delete;
    CModuleBase& operator=(const CModuleBase&) = delete;
    virtual ~CModuleBase() = default;

    const char* GetRuntimeClassName() const { return "CModuleBase"; }

    bool InitModule(CModuleCollection* collection, const std::string& logFolder, const std::string& secondFolder);
    bool Startup();
    // Nothing: the owner closes and destroys an older module itself.
    void Terminate() { }

    // Only registers the handler: no request leaves an older module.
    bool SubscribeMessage(const std::string& publisher, CModuleMessageTypeAccessor type, Handler handler);
    bool OnSubscribeMessage(CModuleMessage& message);

    std::string GetName() const { return name_; }
    const std::string& GetNameSuffix() const { return nameSuffix_; }
    const std::string& GetSecondFolder() const { return secondFolder_; }
    CLogger* GetLogger() const { return logFiles_.logger.get(); }

    bool Log(int fileId, const char* sourceFile, int line, WORD level, const char* format, ...)
        __attribute__((format(printf, 6, 7)));

    // The owner and the collection call the handlers directly.
    using ModuleCommon::OnClose;
    using ModuleCommon::OnInit;
    using ModuleCommon::OnStartupCompleted;

private:
    CModuleCollection* collection_ = nullptr;
    std::string name_;
    std::string nameSuffix_;
    std::string secondFolder_;
    ModuleLogFiles logFiles_;
};

// Holds older modules by name; it does not own them.
class CModuleCollection {
public:
    static std::unique_ptr<CModuleCollection> Create(const std::string& logFolder, const std::string& secondFolder);
    ~CModuleCollection() { TerminateAll(); }

    bool AddModule(CModuleBase* module);
    void RemoveModule(const std::string& name);
    CModuleBase* FindModule(const std::string& name) const;
    // Every OnInit, then every OnStartupCompleted, in map order.
    bool Startup();
    // Empties the map; the modules stay alive.
    void TerminateAll();

private:
    CModuleCollection(std::string logFolder, std::string secondFolder)
        : logFolder_(std::move(logFolder))
        , secondFolder_(std::move(secondFolder))
    {
    }

    std::map<std::string, CModuleBase*> modules_;
    std::string logFolder_;
    std::string secondFolder_;
};

} // namespace vemo::pimo
