// The STGM_* mode words of the storage calls, checked and turned into the
// engine's open modes, with the rules of compound files: elements inside a
// file are opened share-exclusive, streams are never transacted, creating
// needs write access.
#pragma once

#include "com/storage/docfile.h"
#include "com/stream.h"

namespace vemo::storage {

enum class Opening { Open, Create };

// For a stream or storage inside a storage. `replace` tells STGM_CREATE.
HRESULT elementMode(DWORD grfMode, bool isStorage, Opening opening, OpenMode* mode, bool* replace);
// For a whole file (or lock bytes).
HRESULT rootMode(DWORD grfMode, Opening opening, DocfileMode* mode, bool* replace);

} // namespace vemo::storage
