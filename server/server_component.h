// ServerComponent: the part the server's own objects (the factory, the
// resources registry, the client records) share on top of CComponentBase:
// each traces its construction, release, start and stop under its class
// name, "    FinalConstruct <class>", "    FinalRelease <class>",
// "Starting <class>", "Stopping <class>". An object that does more in one
// of them calls this one where its line goes. Any thread.
#pragma once

#include "component/CComponentBase.h"

namespace vemo::server {

class ServerComponent : public component::CComponentBase {
public:
    HRESULT FinalConstruct();
    void FinalRelease();

    HRESULT Start() override;
    HRESULT Stop() override;

protected:
    // `className` is a literal: the traces name it for the object's life.
    ServerComponent(const component::ComponentContract& contract, const char* className);

private:
    const char* const className_;
};

} // namespace vemo::server
