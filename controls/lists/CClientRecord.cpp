/*
 * Builds the client list's row records from server client structures, putting a fallback text in
 * place of an empty one and cutting long ones. It also keeps those records in an owning list that
 * is searched by client id from the newest end.
 */
#include "controls/lists/CClientRecord.h"

#include <algorithm>

#include "ui/dialog_model.h"

namespace vemo::controls::lists {

namespace {
constexpr std::size_t kRecordTextLimit = 259;
}

std::string recordText(BSTR text, const char* whenEmpty)
{
    const std::string_view view = com::bstrView(text);
    if (view.empty()) {
        // An empty view returns the fallback uncut. Any other text goes through ui::cutText with
        // the 259 limit.
        return whenEmpty;
    }
    return ui::cutText(view, kRecordTextLimit);
}

CClientRecord::CClientRecord(const stClient& client)
    : clientId(client.ListId)
    , clientName(recordText(client.Name, "No Client Name"))
    , machineName(recordText(client.MachineName, "No Machine Name"))
    , version(recordText(client.Version, "Unknown"))
    , processId(client.ProcessId)
{
}

CClientRecord& CClientRecordList::append(const stClient& client)
{
    records_.push_back(std::make_unique<CClientRecord>(client));
    return *records_.back();
}

CClientRecord* CClientRecordList::find(LONG clientId) const
{
    // Searching from the back makes duplicate ids resolve to the newest record. With ids [5, 7,
    // 5], find(5) gives the third record, and remove(5) erases that same one, leaving [5, 7].
    const auto found = std::find_if(records_.rbegin(), records_.rend(),
        [&](const auto& record) { return record->clientId == clientId; });
    return found == records_.rend() ? nullptr : found->get();
}

void CClientRecordList::remove(LONG clientId)
{
    const auto found = std::find_if(records_.rbegin(), records_.rend(),
        [&](const auto& record) { return record->clientId == clientId; });
    if (found != records_.rend()) {
        // std::next(found).base() turns the reverse iterator into the forward iterator of the same
        // element, which erase needs.
        records_.erase(std::next(found).base());
    }
}

} // namespace vemo::controls::lists
