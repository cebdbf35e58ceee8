/*
 * Reads a configuration agent's ports into the name-to-state map that IsExcluded checks. It
 * fetches the port ids first, then each port's record by id, and frees the id array on every path.
 */
#include "controls/ports/CConfiguredPorts.h"

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/task_memory.h"
#include "controls/lists/PhoneDescription.h"
#include "interfaces/orvel_gostel.h"

namespace vemo::controls::ports {

void CConfiguredPorts::Load(IUnknown* configAgent)
{
    com::ComPtr<IOrvelConfigAgent> agent;
    if (configAgent == nullptr
        || FAILED(configAgent->QueryInterface(IID_IOrvelConfigAgent, agent.ReleaseAndGetVoidAddressOf())) || !agent) {
        return;
    }
    SHORT count = 0;
    SHORT* ids = nullptr;
    if (FAILED(agent->GetPortIds(&count, &ids))) {
        CoTaskMemFree(ids);
        return;
    }
    for (SHORT i = 0; ids != nullptr && i < count; ++i) {
        stPortConfig record{};
        const HRESULT hr = agent->GetStPortConfigByPortID(ids[i], &record);
        if (SUCCEEDED(hr)) {
            ports_[std::string(com::bstrView(record.PortName))] = record.PortState;
        }
        // The record's texts are freed even after a failed read. That failure then stops the loop,
        // and the names read so far are kept.
        freeTexts(record);
        if (FAILED(hr)) {
            break;
        }
    }
    CoTaskMemFree(ids);
}

} // namespace vemo::controls::ports
