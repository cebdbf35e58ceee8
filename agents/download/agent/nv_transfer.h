// What the NV backup and the restore share: the NV status names of the
// debug log, the phone component's error numbers and the memory streams
// that carry roaming lists, the dialing plan and EFS files.
#pragma once

#include "com/com_ptr.h"
#include "com/stream.h"
#include "platform/win32_types.h"

namespace vemo::download {

// "NV_DONE_S" .. "NV_NOTALLOC_S" for statuses 0 to 10; null above.
const char* NvStatusName(WORD status);

// The phone component's number of a failure: the HRESULT's low word less
// 0x2000 when it exceeds 0x2000, otherwise 0xFFFF.
WORD ComponentErrorNumber(HRESULT result);

// The phone's answer to a roaming list or dialing plan it does not take.
inline constexpr WORD kComponentErrorRefused = 60;

// A new empty stream on movable global memory, freed with the stream; null
// when it cannot be made.
com::ComPtr<IStream> NewMemoryStream();

} // namespace vemo::download
