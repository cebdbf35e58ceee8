// Makes the interfaces the server connection calls known to this process's
// remote call layer (once; later calls do nothing).
#pragma once

namespace vemo::client {

void registerServerMarshallers();

} // namespace vemo::client
