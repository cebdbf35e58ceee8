/*
 * Keeps a module's named descriptors and the event records it awaits. Records and their events sit
 * in two parallel vectors, so an event's position in events() is the position of its record, and
 * dispatch takes that position. add installs a descriptor by name, replacing any earlier one.
 * subscribe appends a record. remove and unsubscribe erase entries at matching positions and
 * renumber, so each record's m_nWaitIndex always equals its current position.
 */
#include "pimo/engine/async_io.h"

#include <algorithm>

#include "platform/unique_fd.h"

namespace vemo::pimo {

// The wrapper owns m_hIO only for the destructor body, so the descriptor is closed as it goes out
// of scope here.
CAsyncIODescriptor::~CAsyncIODescriptor()
{
    // Owned: closed with the descriptor.
    platform::UniqueFd owned(m_hIO);
}

std::unique_ptr<CAsyncIOEventData> CAsyncIOEventData::Create(CAsyncIODescriptor* descriptor, Handler handler)
{
    auto record = std::make_unique<CAsyncIOEventData>();
    record->m_pDescriptor = descriptor;
    record->m_handler = std::move(handler);
    return record;
}

std::unique_ptr<CAsyncIOEventData> CAsyncIOEventData::Create(CAsyncIODescriptor* descriptor, std::size_t size)
{
    // Starts with no handler; subscribe installs one later.
    auto record = Create(descriptor, Handler{});
    record->m_buffer.assign(size, 0);
    return record;
}

std::unique_ptr<CAsyncIOEventData> CAsyncIOEventData::Create(CAsyncIODescriptor* descriptor, const BYTE* bytes,
    std::size_t size)
{
    auto record = Create(descriptor, Handler{});
    // With null bytes the buffer stays empty whatever the size, e.g. Create(d, nullptr, 16) gives
    // an empty buffer.
    if (bytes) {
        record->m_buffer.assign(bytes, bytes + size);
    }
    return record;
}

CAsyncIODescriptor* AsyncIOTable::add(const std::string& name, int fd, const DescriptorFactory& factory)
{
    // A factory lets a module store a derived descriptor; one that returns null makes add fail
    // with nothing stored.
    std::unique_ptr<CAsyncIODescriptor> descriptor = factory ? factory() : std::make_unique<CAsyncIODescriptor>();
    if (!descriptor) {
        return nullptr;
    }
    descriptor->m_strName = name;
    descriptor->m_hIO = fd;
    // Taken before the move into the map, which empties the unique_ptr.
    CAsyncIODescriptor* held = descriptor.get();
    // The old descriptor is removed first, so its records go with it and none keeps pointing at
    // the replaced object.
    if (descriptors_.count(name)) {
        remove(name);
    }
    descriptors_[name] = std::move(descriptor);
    return held;
}

CAsyncIODescriptor* AsyncIOTable::find(const std::string& name) const
{
    auto it = descriptors_.find(name);
    return it == descriptors_.end() ? nullptr : it->second.get();
}

bool AsyncIOTable::remove(const std::string& name)
{
    auto it = descriptors_.find(name);
    if (it == descriptors_.end()) {
        return false;
    }
    // Held until return, so the loop compares against a live address; the descriptor is closed
    // when this goes out of scope.
    std::unique_ptr<CAsyncIODescriptor> descriptor = std::move(it->second);
    descriptors_.erase(it);
    // Walks backwards so that erasing never shifts an index not yet visited; both vectors lose the
    // same index.
    for (std::size_t i = records_.size(); i-- > 0;) {
        if (records_[i]->m_pDescriptor == descriptor.get()) {
            records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(i));
            events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    renumber();
    return true;
}

AsyncIOTable::SubscribeResult AsyncIOTable::subscribe(std::unique_ptr<CAsyncIOEventData>& record,
    CAsyncIOEventData::Handler handler)
{
    if (!record) {
        return SubscribeResult::NoDescriptor;
    }
    // Set before the checks, so a rejected record keeps this handler; only success moves the
    // record, so on rejection the caller still owns it.
    record->m_handler = std::move(handler);
    if (!record->m_pDescriptor) {
        return SubscribeResult::NoDescriptor;
    }
    if (records_.size() >= kMaxEvents) {
        return SubscribeResult::TooMany;
    }
    record->m_nWaitIndex = static_cast<int>(records_.size());
    // The record lives on the heap behind its unique_ptr, so this pointer stays valid when
    // records_ reallocates.
    events_.push_back(&record->m_event);
    records_.push_back(std::move(record));
    return SubscribeResult::Subscribed;
}

bool AsyncIOTable::unsubscribe(CAsyncIOEventData* record)
{
    const int index = record ? record->m_nWaitIndex : -1;
    // The identity check makes a stale or foreign record pointer return false instead of erasing
    // another record.
    if (index < 0 || static_cast<std::size_t>(index) >= records_.size() || records_[index].get() != record) {
        return false;
    }
    records_.erase(records_.begin() + index);
    events_.erase(events_.begin() + index);
    renumber();
    return true;
}

bool AsyncIOTable::dispatch(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= records_.size()) {
        return false;
    }
    CAsyncIOEventData& record = *records_[index];
    // The handler's result is ignored, and a record without a handler still counts as dispatched.
    // m_pDescriptor is non-null because subscribe stores only records that have one.
    if (record.m_handler) {
        record.m_handler(*record.m_pDescriptor, record);
    }
    return true;
}

void AsyncIOTable::renumber()
{
    for (std::size_t i = 0; i < records_.size(); ++i) {
        records_[i]->m_nWaitIndex = static_cast<int>(i);
    }
}

} // namespace vemo::pimo
