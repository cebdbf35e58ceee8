/*
 * Implements ServerComponent's lifecycle hooks as trace lines naming className_; FinalConstruct
 * and Start always succeed.
 */
#include "server/server_component.h"

#include "server/server_trace.h"

namespace vemo::server {

ServerComponent::ServerComponent(const component::ComponentContract& contract, const char* className)
    : CComponentBase(contract)
    , className_(className)
{
}

HRESULT ServerComponent::FinalConstruct()
{
    TraceMessage("    FinalConstruct %s", className_);
    return S_OK;
}

void ServerComponent::FinalRelease()
{
    TraceMessage("    FinalRelease %s", className_);
}

// The hooks keep no state, so calling them in any order or more than once only adds trace lines.
HRESULT ServerComponent::Start()
{
    TraceMessage("Starting %s", className_);
    return S_OK;
}

HRESULT ServerComponent::Stop()
{
    TraceMessage("Stopping %s", className_);
    return S_OK;
}

} // namespace vemo::server
