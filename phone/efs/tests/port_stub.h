// The IOrvelPort side of the tests' port objects: an open port that does
// nothing else. The EFS module only asks a port for its connection.
#pragma once

#include "interfaces/orvel_shared.h"

namespace vemo::phone::efs::test {

class PortStub : public IOrvelPort {
public:
    HRESULT PortClose() override { return S_OK; }
    HRESULT PortOpen(BSTR) override { return S_OK; }
    HRESULT PortReset() override { return S_OK; }
    HRESULT SetPortMode(enPhoneMode) override { return S_OK; }
    HRESULT get_bPortActive(LONG* pVal) override { return *pVal = 1, S_OK; }
    HRESULT get_bPortOpen(LONG* pVal) override { return *pVal = 1, S_OK; }
    HRESULT get_PortName(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_PortRate(LONG*) override { return E_NOTIMPL; }
    HRESULT put_PortRate(LONG) override { return E_NOTIMPL; }
    HRESULT get_WriteQueueCount(SHORT* pVal) override { return *pVal = 0, S_OK; }
    HRESULT get_IsUSBPort(LONG* pIsUSB) override { return *pIsUSB = 0, S_OK; }

protected:
    ~PortStub() = default;
};

} // namespace vemo::phone::efs::test
