/*
 * Keeps a mutex-guarded list of thread id and name pairs in the order they were added, and exposes
 * it by position. AddThread copies the name and appends. Each getter returns E_POINTER for a null
 * output. readEntry takes the lock, looks up the entry by index and returns S_FALSE without
 * writing anything when the index is out of range.
 */
#include "server/thread_trace_snapshot.h"

namespace vemo::server {

// Runs with mutex_ already held by readEntry; returns null for any index outside 0 to size minus
// 1, negative ones included.
const CThreadTraceSnapshot::ThreadTraceEntry* CThreadTraceSnapshot::entryAt(INT i) const
{
    if (i < 0 || static_cast<std::size_t>(i) >= entries_.size()) {
        return nullptr;
    }
    return &entries_[static_cast<std::size_t>(i)];
}

HRESULT CThreadTraceSnapshot::get_ThreadCount(LONG* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    std::lock_guard guard(mutex_);
    *pVal = static_cast<LONG>(entries_.size());
    return S_OK;
}

template <typename Out, typename Read> HRESULT CThreadTraceSnapshot::readEntry(INT i, Out* pVal, Read read) const
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    std::lock_guard guard(mutex_);
    const ThreadTraceEntry* entry = entryAt(i);
    if (entry == nullptr) {
        return S_FALSE;
    }
    return read(*entry, pVal);
}

HRESULT CThreadTraceSnapshot::get_ThreadId(INT i, LONG* pVal)
{
    return readEntry(i, pVal, [](const ThreadTraceEntry& entry, LONG* out) {
        *out = entry.threadId;
        return S_OK;
    });
}

HRESULT CThreadTraceSnapshot::get_ThreadName(INT i, BSTR* pVal)
{
    return readEntry(i, pVal, [](const ThreadTraceEntry& entry, BSTR* out) { return entry.threadName.CopyTo(out); });
}

HRESULT CThreadTraceSnapshot::AddThread(INT ThreadId, BSTR ThreadName)
{
    try {
        // The entry and its name copy are built before the lock is taken. If that or push_back
        // throws, the result is E_OUTOFMEMORY and entries_ is left as it was.
        ThreadTraceEntry entry{ThreadId, com::Bstr(com::bstrView(ThreadName))};
        std::lock_guard guard(mutex_);
        entries_.push_back(std::move(entry));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

} // namespace vemo::server
