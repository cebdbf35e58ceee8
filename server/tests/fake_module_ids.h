// The classes of the fake component module.
#pragma once

#include "com/guid.h"
#include "com/hresult.h"

inline constexpr CLSID CLSID_FakeAgent = vemo::com::makeGuid("9D2C4A31-7E85-4F0B-8C61-2A3B4C5D6E70");
inline constexpr CLSID CLSID_FakeFailingStart = vemo::com::makeGuid("9D2C4A32-7E85-4F0B-8C61-2A3B4C5D6E70");
inline constexpr CLSID CLSID_FakeUnmarked = vemo::com::makeGuid("9D2C4A33-7E85-4F0B-8C61-2A3B4C5D6E70");
inline constexpr CLSID CLSID_FakeNoComponent = vemo::com::makeGuid("9D2C4A34-7E85-4F0B-8C61-2A3B4C5D6E70");
inline constexpr CLSID CLSID_FakeTessovarPhone = vemo::com::makeGuid("9D2C4A35-7E85-4F0B-8C61-2A3B4C5D6E70");

// What the failing class's Start returns.
inline constexpr HRESULT kFakeStartFailure = VEMO_HRESULT(0x80042005u);

// A fake agent created for this port id starts its operation when listed.
inline constexpr SHORT kFakeOperationPortId = 4242;
