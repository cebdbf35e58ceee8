// What both module generations share: the message handlers by type, the
// awaited-I/O table with its operations, the hex dump record and the
// default handlers OnInit, OnClose and OnStartupCompleted, which record
// that a module did not replace them. `Module` is the generation's base
// class (CModuleBase or CModuleBaseNew), `Message` its message class; its
// records name its run-time class and go to its error file.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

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

template <class Module, class Message> class ModuleCommon {
public:
    using Handler = std::function<bool(Message& message)>;

    // Runs the handler of the message's type; false, recorded, without one.
    bool DispatchMessage(Message& message)
    {
        const auto found = handlers_.find(message.GetType());
        if (found == handlers_.end()) {
            record(__LINE__, "%s::DispatchMessage(): No message handler for message [%s] defined!", className(),
                message.GetType()->GetName().c_str());
            return false;
        }
        return found->second(message);
    }
    // Sets (or replaces) the handler of `type`.
    bool AddMessageHandler(typename Message::Accessor type, Handler handler)
    {
        handlers_[type()] = std::move(handler);
        return true;
    }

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

    virtual bool OnInit()
    {
        RecordNotDerived("OnInit");
        return true;
    }
    virtual bool OnClose()
    {
        RecordNotDerived("OnClose");
        return true;
    }
    virtual bool OnStartupCompleted()
    {
        RecordNotDerived("OnStartupCompleted");
        return true;
    }

    // A subscription request: the sender becomes a subscriber of the
    // published type the request names, which is returned; null, recorded,
    // when that type is no `Published` message of this generation.
    template <class Published> Published* acceptSubscription(Message& message)
    {
        auto* published = dynamic_cast<Published*>(message.m_pTypeParam);
        if (!published) {
            record(__LINE__,
                "%s::OnSubscribeMessage() ERROR: [%s] wished to subscribe from module [%s] is not a message! (Not "
                "published by own class [%s] with macro PUBLISH_MESSAGE())!",
                className(), message.m_pTypeParam ? message.m_pTypeParam->GetName().c_str() : "",
                message.GetSender().c_str(), className());
            return nullptr;
        }
        published->AddSubscriber(message.GetSender(), &self());
        return published;
    }

    // The record of a default handler a module did not replace.
    void RecordNotDerived(const char* handler)
    {
        record(__LINE__, "WARNING! This is %s::%s()! DERIVE THIS IN OWN APPLICATIONS!", className(), handler);
    }

    AsyncIOTable asyncIO_;

private:
    std::unordered_map<const typename Message::Type*, Handler> handlers_;

    Module& self() { return static_cast<Module&>(*this); }
    const char* className() { return self().GetRuntimeClassName(); }

    // A framework error: level 255 in the error file (file id 1).
    template <class... Arguments> void record(int line, const char* format, Arguments... arguments)
    {
        self().Log(1, sourceName(__FILE__), line, 255, format, arguments...);
    }
};

} // namespace vemo::pimo
