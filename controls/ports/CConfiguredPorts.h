// The ports a phone server has configured, by name (compared exactly), as
// a filter that leaves them out of the Add New Port dialog's list. Loaded
// from a configuration agent; a failure on the way keeps what was read.
// UI thread only.
#pragma once

#include <map>
#include <string>

#include "controls/ports/PortEnumeration.h"
#include "interfaces/orvel_shared.h"

namespace vemo::controls::ports {

class CConfiguredPorts : public CPortNameFilter {
public:
    bool IsExcluded(const std::string& portName) const override { return ports_.count(portName) != 0; }
    void Load(IUnknown* configAgent) override;

    const std::map<std::string, enPortConfigStatus>& ports() const { return ports_; }

private:
    std::map<std::string, enPortConfigStatus> ports_;
};

} // namespace vemo::controls::ports
