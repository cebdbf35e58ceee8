// The sink a container or a composite advises on the server combo's and the
// server button's source interfaces: both events carry one text and the
// same dispatch id. Late-bound only (no type information, no names); a sink
// derives from TextEventSink and answers Invoke. Called on the thread that
// fires the event.
#pragma once

#include "com/object.h"
#include "com/out_value.h"
#include "interfaces/orvel_uitools.h"

namespace vemo::controls {

static_assert(DISPID__IOrvelServerComboEvents_ServerChanged == DISPID__IOrvelServerButtonEvents_ServerSelChanged);

class TextEventSink : public com::ComObjectRoot, public IDispatch {
public:
    using InterfaceMap =
        com::InterfaceMap<com::Entry<IDispatch>, com::EntryIid<DIID__IOrvelServerComboEvents, IDispatch>,
            com::EntryIid<DIID__IOrvelServerButtonEvents, IDispatch>>;
    // The id of both events.
    static constexpr DISPID kTextEvent = DISPID__IOrvelServerComboEvents_ServerChanged;

    HRESULT GetTypeInfoCount(UINT* count) override { return com::copyOut(0, count); }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
};

} // namespace vemo::controls
