// What a module waits on beside its message queue: descriptors (a name and
// a file descriptor, closed with the descriptor) and event records (one
// awaited operation each, with its buffer, its auto-reset event and its
// handler). Code that completes an operation sets the record's event; the
// module's loop then calls the record's handler on the module's thread.
// A table belongs to one module and is used on that module's thread (or in
// its OnInit, before the thread exists).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/waitable.h"
#include "platform/win32_types.h"

namespace vemo::pimo {

class CAsyncIODescriptor {
public:
    CAsyncIODescriptor() = default;
    CAsyncIODescriptor(const CAsyncIODescriptor&) = delete;
    CAsyncIODescriptor& operator=(const CAsyncIODescriptor&) = delete;
    // Closes the descriptor, unless it is -1. The I/O a module started on it
    // is its event records, which the module frees with the descriptor.
    virtual ~CAsyncIODescriptor();

    std::string m_strName;
    int m_hIO = -1;
};

class CAsyncIOEventData {
public:
    using Handler = std::function<bool(CAsyncIODescriptor& descriptor, CAsyncIOEventData& record)>;

    static std::unique_ptr<CAsyncIOEventData> Create(CAsyncIODescriptor* descriptor, Handler handler);
    // A zero-filled buffer of `size` bytes.
    static std::unique_ptr<CAsyncIOEventData> Create(CAsyncIODescriptor* descriptor, std::size_t size);
    static std::unique_ptr<CAsyncIOEventData> Create(CAsyncIODescriptor* descriptor, const BYTE* bytes,
        std::size_t size);

    std::vector<BYTE> m_buffer;
    // Auto-reset, made non-signalled; whoever completes the operation sets it.
    platform::Event m_event{platform::Event::Reset::Auto};
    CAsyncIODescriptor* m_pDescriptor = nullptr;
    Handler m_handler;
    int m_nWaitIndex = -1;
};

// A module's descriptors by name and its awaited records in wait order.
class AsyncIOTable {
public:
    using DescriptorFactory = std::function<std::unique_ptr<CAsyncIODescriptor>()>;

    // Besides the message queue, one wait takes at most this many objects.
    static constexpr std::size_t kMaxEvents = platform::kMaximumWaitObjects - 1;

    CAsyncIODescriptor* add(const std::string& name, int fd, const DescriptorFactory& factory);
    CAsyncIODescriptor* find(const std::string& name) const;
    // False when no descriptor has the name.
    bool remove(const std::string& name);

    enum class SubscribeResult { Subscribed, NoDescriptor, TooMany };
    SubscribeResult subscribe(std::unique_ptr<CAsyncIOEventData>& record, CAsyncIOEventData::Handler handler);
    bool unsubscribe(CAsyncIOEventData* record);
    // False when no record has the index.
    bool dispatch(int index);

    // The events to wait on, in wait order.
    const std::vector<platform::Waitable*>& events() const { return events_; }

private:
    void renumber();

    std::vector<platform::Waitable*> events_;
    std::vector<std::unique_ptr<CAsyncIOEventData>> records_;
    std::map<std::string, std::unique_ptr<CAsyncIODescriptor>> descriptors_;
};

} // namespace vemo::pimo
