// ThreadTraceSnapshot: a small list of thread ids and names that a client
// creates and fills. Every creation makes a new, empty object; it may be
// aggregated in the server's process (an object of another process cannot
// be aggregated: the remote activation refuses that). Thread-safe: several
// client threads may use one object at once.
#pragma once

#include <mutex>
#include <vector>

#include "com/bstr.h"
#include "com/object.h"
#include "com/registration.h"
#include "interfaces/orvel_server.h"

namespace vemo::server {

inline constexpr CLSID CLSID_ThreadTraceSnapshot = com::makeGuid("A2F017B6-F0B8-4B7D-90F9-D84D3961AABF");

class CThreadTraceSnapshot : public com::ComObjectRoot, public IThreadTraceSnapshot {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_ThreadTraceSnapshot, "OrvelServer.ThreadTraceSnapshot.1",
        "OrvelServer.ThreadTraceSnapshot", "ThreadTraceSnapshot Class", nullptr};
    using InterfaceMap = com::InterfaceMap<com::Entry<IThreadTraceSnapshot>>;

    HRESULT get_ThreadCount(LONG* pVal) override;
    HRESULT get_ThreadId(INT i, LONG* pVal) override;
    HRESULT get_ThreadName(INT i, BSTR* pVal) override;
    HRESULT AddThread(INT ThreadId, BSTR ThreadName) override;

private:
    struct ThreadTraceEntry {
        LONG threadId;
        com::Bstr threadName;
    };
    // The entry at `i`, or null when `i` is out of range; under the lock.
    const ThreadTraceEntry* entryAt(INT i) const;
    // An entry's field for a caller: E_POINTER without `pVal`, S_FALSE for
    // an index out of range, else what `read` answers (under the lock).
    template <typename Out, typename Read> HRESULT readEntry(INT i, Out* pVal, Read read) const;

    mutable std::mutex mutex_;
    std::vector<ThreadTraceEntry> entries_;
};

} // namespace vemo::server
