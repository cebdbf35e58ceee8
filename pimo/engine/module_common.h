// What both module generations share: the awaited-I/O table with its
// operations, the hex dump record and the records of the default handlers.
// `Module` is the generation's base class (CModuleBase or CModuleBaseNew);
// its records name its run-time class and go to its error file.
#pragma once

#include <memory>
#include <string>

#include "pimo/engine/async_io.h"
#include "pimo/engine/logger.h"

namespace vemo::pimo {

// The file name without its folders, as records show it.
constexpr const char* sourceName(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/') {
            name = p + 1;
        }
    }
    return name;
}

template <class Module> class ModuleCommon {
public:
    bool LogHexDump(int fileId, const char* sourceFile, int line, WORD level, const BYTE* bytes, int count)
    {
        CLogger* logger = self().GetLogger();
        if (!logger) {
            return false;
        }
        if (!logger->IsLevelEnabled(level)) {
            return true;
        }
        return self().Log(fileId, sourceFile, line, level, "%s", CLogger::HexDump(bytes, count).c_str());
    }

    CAsyncIODescriptor* AddIODescriptor(const std::string& name, int fd,
        const AsyncIOTable::DescriptorFactory& factory = {})
    {
        return asyncIO_.add(name, fd, factory);
    }
    CAsyncIODescriptor* GetIODescriptor(const std::string& name) const { return asyncIO_.find(name); }

    bool RemoveIODescriptor(const std::string& name)
    {
        if (!asyncIO_.remove(name)) {
            record(__LINE__, "%s::RemoveIODescriptor(): ERROR: Removing IO descriptor [%s] failed!", className(),
                name.c_str());
            return false;
        }
        return true;
    }

    // The table owns the record from a successful call on.
    bool SubscribeAsyncIOEvent(std::unique_ptr<CAsyncIOEventData>& record, CAsyncIOEventData::Handler handler)
    {
        switch (asyncIO_.subscribe(record, std::move(handler))) {
        case AsyncIOTable::SubscribeResult::Subscribed: return true;
        case AsyncIOTable::SubscribeResult::TooMany:
            // One wait takes the queue and at most this many events.
            this->record(__LINE__, "%s::SubscribeAsyncIOEvent(): ERROR: No more than [%d] events can be awaited!",
                className(), static_cast<int>(AsyncIOTable::kMaxEvents));
            return false;
        case AsyncIOTable::SubscribeResult::NoDescriptor: break;
        }
        return false;
    }

    bool UnsubscribeAsyncIOEvent(CAsyncIOEventData* record)
    {
        if (!asyncIO_.unsubscribe(record)) {
            this->record(__LINE__,
                "%s::UnsubscribeAsyncIOEvent(): Failed to unsubscribe event for [%s], event index [%d]!", className(),
                record && record->m_pDescriptor ? record->m_pDescriptor->m_strName.c_str() : "",
                record ? record->m_nWaitIndex : -1);
            return false;
        }
        return true;
    }

    bool DispatchAsyncIOEvent(int index)
    {
        if (!asyncIO_.dispatch(index)) {
            record(__LINE__,
                "%s::DispatchAsyncIOEvent(): No CAsyncIOEventData object found for causing event index [%d]!",
                className(), index);
            return false;
        }
        return true;
    }

protected:
    ModuleCommon() = default;
    ~ModuleCommon() = default;

    // The record of a default handler a module did not replace.
    void RecordNotDerived(const char* handler)
    {
        record(__LINE__, "WARNING! This is %s::%s()! DERIVE THIS IN OWN APPLICATIONS!", className(), handler);
    }

    AsyncIOTable asyncIO_;

private:
    Module& self() { return static_cast<Module&>(*this); }
    const char* className() { return self().GetRuntimeClassName(); }

    // A framework error: level 255 in the error file (file id 1).
    template <class... Arguments> void record(int line, const char* format, Arguments... arguments)
    {
        self().Log(1, sourceName(__FILE__), line, 255, format, arguments...);
    }
};

} // namespace vemo::pimo
