/*
 * Registers the marshaller tables of six server interface groups with the remote call layer, once
 * per process, however many threads call in or how often.
 */
#include "client/server/server_marshallers.h"

#include <mutex>

#include "com/rpc/proxy.h"

extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_shared[];
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_server[];
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_phone[];
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_modules[];
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_gostel[];
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_download[];

namespace vemo::client {

void registerServerMarshallers()
{
    static std::once_flag once;
    // call_once also makes a concurrent first caller wait until the running registration ends, so
    // no caller goes on with only some tables registered.
    std::call_once(once, [] {
        for (const com::rpc::InterfaceMarshaller* table :
            {vemoMarshallers_orvel_shared, vemoMarshallers_orvel_server, vemoMarshallers_orvel_phone,
                vemoMarshallers_orvel_modules, vemoMarshallers_orvel_gostel, vemoMarshallers_orvel_download}) {
            com::rpc::registerMarshallers(table);
        }
    });
}

} // namespace vemo::client
