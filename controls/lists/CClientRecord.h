// One listed client of a client list, and the list of them that each
// client list keeps for its own rows (found by the row's item data).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "interfaces/orvel_gostel.h"

namespace vemo::controls::lists {

class CClientRecord {
public:
    explicit CClientRecord(const stClient& client);
    virtual ~CClientRecord() = default;

    LONG clientId = 0;
    std::string clientName; // "No Client Name" when empty
    std::string machineName; // "No Machine Name" when empty
    std::string version; // "Unknown" when empty
    LONG processId = 0;
};

class CClientRecordList {
public:
    CClientRecord& append(const stClient& client);
    // The most recently added record of that id; null when none.
    CClientRecord* find(LONG clientId) const;
    void remove(LONG clientId);
    void clear() { records_.clear(); }
    std::size_t size() const { return records_.size(); }

private:
    std::vector<std::unique_ptr<CClientRecord>> records_;
};

// Names and machines are texts of others: shown as given, cut to 259
// characters (the rows' text size).
std::string recordText(BSTR text, const char* whenEmpty);

} // namespace vemo::controls::lists
