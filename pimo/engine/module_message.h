// Module messages and their types, for both framework generations. A
// message type is one process-wide object per name, reached through its
// accessor; a published type also keeps the subscriptions its publishers
// accepted. A message is the sender's object until a post hands the
// receiver a private copy, which the receiver's thread frees after its
// handler. Types are thread-safe; a message belongs to one thread at a time.
// The two generations are distinct types built from the same templates.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32_types.h"

namespace vemo::pimo {

namespace detail {

// Each generation counts its types and its messages on its own.
template <class Generation> struct MessageCounters {
    static inline std::atomic<std::uint16_t> typeNumber{0};
    static inline std::atomic<std::uint32_t> serial{0};
};

template <class Generation> class MessageType {
public:
    explicit MessageType(std::string name)
        : name_(std::move(name))
        , number_(MessageCounters<Generation>::typeNumber.fetch_add(1))
    {
    }
    MessageType(const MessageType&) = delete;
    MessageType& operator=(const MessageType&) = delete;
    virtual ~MessageType() = default;

    const std::string& GetName() const { return name_; }
    std::uint16_t GetNumber() const { return number_; }

private:
    std::string name_;
    std::uint16_t number_;
};

// One accepted subscription: who subscribed, and the module that accepted it.
template <class Module> struct MessageSubscriber {
    std::string subscriberName;
    Module* publisher = nullptr;
};

template <class Generation, class Module> class PublishedMessage : public MessageType<Generation> {
public:
    using Subscriber = MessageSubscriber<Module>;

    using MessageType<Generation>::MessageType;

    // Appends a record; the number of records after the append.
    int AddSubscriber(const std::string& subscriberName, Module* publisher)
    {
        std::lock_guard lock(mutex_);
        subscribers_.push_back(std::make_unique<Subscriber>(Subscriber{subscriberName, publisher}));
        return static_cast<int>(subscribers_.size());
    }
    bool HasSubscribers() const
    {
        std::lock_guard lock(mutex_);
        return !subscribers_.empty();
    }
    // The records `publisher` accepted, in list order, with their
    // subscribers' names (a record is only an identity for RemoveSubscriber).
    std::vector<std::pair<const Subscriber*, std::string>> SubscribersOf(const Module* publisher) const
    {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<const Subscriber*, std::string>> records;
        for (const auto& record : subscribers_) {
            if (record->publisher == publisher) {
                records.emplace_back(record.get(), record->subscriberName);
            }
        }
        return records;
    }
    void RemoveSubscriber(const Subscriber* record)
    {
        std::lock_guard lock(mutex_);
        subscribers_.remove_if([&](const auto& held) { return held.get() == record; });
    }
    // Drops every record a module accepted (the module goes away).
    void RemoveSubscribersOf(const Module* publisher)
    {
        std::lock_guard lock(mutex_);
        subscribers_.remove_if([&](const auto& held) { return held->publisher == publisher; });
    }
    std::size_t SubscriberCount() const
    {
        std::lock_guard lock(mutex_);
        return subscribers_.size();
    }

private:
    // Subscriptions are accepted on the publisher's thread while any thread
    // may log (and so read the list).
    mutable std::mutex mutex_;
    std::list<std::unique_ptr<Subscriber>> subscribers_;
};

template <class Generation> class ModuleMessage {
public:
    using Type = MessageType<Generation>;
    using Accessor = Type* (*)();

    explicit ModuleMessage(Accessor accessor)
        : serial_(static_cast<std::int32_t>(MessageCounters<Generation>::serial.fetch_add(1)))
        , type_(accessor())
    {
    }
    ModuleMessage(const ModuleMessage& source) { CopyFrom(source); }
    ModuleMessage& operator=(const ModuleMessage& source)
    {
        if (this != &source) {
            CopyFrom(source);
        }
        return *this;
    }
    virtual ~ModuleMessage() = default;

    void CopyFrom(const ModuleMessage& source)
    {
        type_ = source.type_;
        serial_ = source.serial_;
        m_nParam1 = source.m_nParam1;
        m_nParam2 = source.m_nParam2;
        m_nParam3 = source.m_nParam3;
        m_nParam4 = source.m_nParam4;
        m_nParam5 = source.m_nParam5;
        m_pTypeParam = source.m_pTypeParam;
        m_strParam1 = source.m_strParam1;
        m_strParam2 = source.m_strParam2;
        m_strParam3 = source.m_strParam3;
        m_strParam4 = source.m_strParam4;
        sender_ = source.sender_;
        receiver_ = source.receiver_;
        SetData(source.data_.get(), source.length_);
    }

    // A private copy of the bytes; 0 (no block) for null bytes or length 0.
    int SetData(const BYTE* bytes, int length)
    {
        data_.reset();
        length_ = 0;
        if (bytes && length > 0) {
            data_ = std::make_unique<BYTE[]>(static_cast<std::size_t>(length));
            std::copy(bytes, bytes + length, data_.get());
            length_ = length;
        }
        return length_;
    }
    // A new copy of the block for the caller (null and 0 without a block).
    int GetData(std::unique_ptr<BYTE[]>& bytes) const
    {
        bytes.reset();
        if (!data_) {
            return 0;
        }
        bytes = std::make_unique<BYTE[]>(static_cast<std::size_t>(length_));
        std::copy(data_.get(), data_.get() + length_, bytes.get());
        return length_;
    }

    Type* GetType() const { return type_; }
    std::int32_t GetSerial() const { return serial_; }
    std::string GetSender() const { return sender_; }
    std::string GetReceiver() const { return receiver_; }
    void SetSender(const std::string& name) { sender_ = name; }
    void SetReceiver(const std::string& name) { receiver_ = name; }

    std::string m_strParam1, m_strParam2, m_strParam3, m_strParam4;
    std::int32_t m_nParam1 = 0, m_nParam2 = 0, m_nParam3 = 0, m_nParam4 = 0, m_nParam5 = 0;
    // A type a message names (the subscription request's published type):
    // a reference as wide as a pointer, never squeezed into an integer.
    Type* m_pTypeParam = nullptr;

private:
    std::string sender_;
    std::string receiver_;
    std::int32_t serial_ = 0;
    std::unique_ptr<BYTE[]> data_;
    int length_ = 0;
    Type* type_ = nullptr;
};

} // namespace detail

struct NewerGeneration;
struct OlderGeneration;
class CModuleBaseNew;
class CModuleBase;

using CModuleMessageNewType = detail::MessageType<NewerGeneration>;
using CPublishedMessageNew = detail::PublishedMessage<NewerGeneration, CModuleBaseNew>;
using CMessageSubscriberNew = detail::MessageSubscriber<CModuleBaseNew>;
using CModuleMessageNew = detail::ModuleMessage<NewerGeneration>;
using CModuleMessageNewTypeAccessor = CModuleMessageNew::Accessor;

using CModuleMessageType = detail::MessageType<OlderGeneration>;
using CPublishedMessage = detail::PublishedMessage<OlderGeneration, CModuleBase>;
using CMessageSubscriber = detail::MessageSubscriber<CModuleBase>;
using CModuleMessage = detail::ModuleMessage<OlderGeneration>;
using CModuleMessageTypeAccessor = CModuleMessage::Accessor;

} // namespace vemo::pimo

// A message type's accessor: `name()` returns the one `Instance` (a
// `Type`), made at the first call and destroyed at program exit.
#define VEMO_PIMO_MESSAGE_ACCESSOR(specifier, Type, Instance, name)                                                    \
    specifier Type* name()                                                                                             \
    {                                                                                                                  \
        static Instance instance(#name);                                                                               \
        return &instance;                                                                                              \
    }

// A plain message type of the newer framework: `name()` is its accessor.
#define MODULE_MESSAGE(name)                                                                                           \
    VEMO_PIMO_MESSAGE_ACCESSOR(inline, ::vemo::pimo::CModuleMessageNewType, ::vemo::pimo::CModuleMessageNewType, name)

// A published type, declared inside the class of the module that publishes
// it; the accessor (a static member) returns a CPublishedMessageNew.
#define PUBLISH_MESSAGE(name)                                                                                          \
    VEMO_PIMO_MESSAGE_ACCESSOR(static, ::vemo::pimo::CModuleMessageNewType, ::vemo::pimo::CPublishedMessageNew, name)

// The older framework's twins.
#define MODULE_MESSAGE_OLD(name)                                                                                       \
    VEMO_PIMO_MESSAGE_ACCESSOR(inline, ::vemo::pimo::CModuleMessageType, ::vemo::pimo::CModuleMessageType, name)

#define PUBLISH_MESSAGE_OLD(name)                                                                                      \
    VEMO_PIMO_MESSAGE_ACCESSOR(static, ::vemo::pimo::CModuleMessageType, ::vemo::pimo::CPublishedMessage, name)
