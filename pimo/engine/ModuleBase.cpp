/*
 * Runs the older, thread-less modules. InitModule stores the collection and opens the log files,
 * Startup runs OnInit and registers the subscription handler, and Log writes formatted records to
 * the module's own logger. The collection keeps non-owning pointers by name and initialises each
 * module as it is added. It starts them in map order and empties itself on the first failed start.
 */
#include "pimo/engine/ModuleBase.h"

#include <vector>

namespace vemo::pimo {

// Records at level 255 into file 1, tagged with this source file's name and line.
#define MODULE_RECORD(...) Log(1, sourceName(__FILE__), __LINE__, 255, __VA_ARGS__)

CModuleBase::CModuleBase(const std::string& name, const std::string& nameSuffix)
    : name_(name)
    , nameSuffix_(nameSuffix)
{
}

bool CModuleBase::InitModule(CModuleCollection* collection, const std::string& logFolder,
    const std::string& secondFolder)
{
    secondFolder_ = secondFolder;
    collection_ = collection;
    // Log files are created only once, so a repeated InitModule keeps the first logger and folder.
    if (!logFiles_.logger) {
        logFiles_.create(logFolder, name_ + nameSuffix_, name_, kLogLimit);
    }
    return true;
}

bool CModuleBase::Startup()
{
    if (!OnInit()) {
        MODULE_RECORD("CModuleBase::Startup(): Call to Init() returned false!");
        return false;
    }
    // Registered only after OnInit succeeds, so a module whose init failed takes no subscription
    // requests.
    AddMessageHandler(older::CMD_SUBSCRIBE_MESSAGE,
        [this](CModuleMessage& message) { return OnSubscribeMessage(message); });
    return true;
}

bool CModuleBase::SubscribeMessage(const std::string& /*publisher*/, CModuleMessageTypeAccessor type, Handler handler)
{
    return AddMessageHandler(type, std::move(handler));
}

bool CModuleBase::OnSubscribeMessage(CModuleMessage& message)
{
    return acceptSubscription<CPublishedMessage>(message) != nullptr;
}

bool CModuleBase::Log(int fileId, const char* sourceFile, int line, WORD level, const char* format, ...)
{
    CLogger* logger = GetLogger();
    if (!logger) {
        return false;
    }
    // A disabled level counts as success and skips formatting altogether.
    if (!logger->IsLevelEnabled(level)) {
        return true;
    }
    va_list arguments;
    va_start(arguments, format);
    const std::string text = formatText(format, arguments);
    va_end(arguments);
    // The text is already formatted and goes through "%s", so a percent sign in it is not read as
    // a directive.
    return logger->WriteLog(fileId, sourceFile, line, level, "%s", text.c_str()) != 0;
}

std::unique_ptr<CModuleCollection> CModuleCollection::Create(const std::string& logFolder,
    const std::string& secondFolder)
{
    return std::unique_ptr<CModuleCollection>(new CModuleCollection(logFolder, secondFolder));
}

bool CModuleCollection::AddModule(CModuleBase* module)
{
    // InitModule runs before a module of the same name is removed, so a failed add leaves the
    // existing entry in place.
    if (!module || !module->InitModule(this, logFolder_, secondFolder_)) {
        return false;
    }
    RemoveModule(module->GetName());
    modules_[module->GetName()] = module;
    return true;
}

void CModuleCollection::RemoveModule(const std::string& name)
{
    auto it = modules_.find(name);
    if (it != modules_.end()) {
        it->second->Terminate();
        modules_.erase(it);
    }
}

CModuleBase* CModuleCollection::FindModule(const std::string& name) const
{
    auto it = modules_.find(name);
    return it == modules_.end() ? nullptr : it->second;
}

bool CModuleCollection::Startup()
{
    // Works on a copy of the pointers because a failure calls TerminateAll, which clears the map
    // while the loop runs; after a failure no module gets OnStartupCompleted.
    std::vector<CModuleBase*> modules;
    for (const auto& [name, module] : modules_) {
        modules.push_back(module);
    }
    for (CModuleBase* module : modules) {
        if (!module->Startup()) {
            TerminateAll();
            return false;
        }
    }
    for (CModuleBase* module : modules) {
        module->OnStartupCompleted();
    }
    return true;
}

void CModuleCollection::TerminateAll()
{
    for (const auto& [name, module] : modules_) {
        module->Terminate();
    }
    modules_.clear();
}

} // namespace vemo::pimo
