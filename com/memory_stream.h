// Streams on global memory, as CreateStreamOnHGlobal makes them: growable
// up to 4 GiB - 1, seekable past the end (a write there fills the gap with
// zeros), clonable (clones share the bytes and each has its own position).
// With delete-on-release the block goes with the last stream on it.
// Streams are free-threaded; one block's streams serialise on it.
#pragma once

#include "com/com_ptr.h"
#include "com/global_memory.h"
#include "com/stream.h"

// A stream on `hGlobal`, or on a new empty block when it is null.
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm);
// The block under a stream made by CreateStreamOnHGlobal; E_INVALIDARG for
// any other stream.
HRESULT GetHGlobalFromStream(IStream* pstm, HGLOBAL* phglobal);

namespace vemo::com {

// Largest size of a memory stream or memory lock bytes.
inline constexpr ULONGLONG kMaxMemoryStreamSize = 0xFFFFFFFFull;

// A new, empty stream on its own block (released with the stream); null
// when none can be made.
ComPtr<IStream> NewMemoryStream();

} // namespace vemo::com
