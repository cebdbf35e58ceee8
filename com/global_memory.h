// Global memory blocks (HGLOBAL), as memory streams and lock bytes keep
// their bytes: GlobalAlloc, GlobalReAlloc, GlobalSize, GlobalLock/Unlock,
// GlobalFree. A handle is always opaque here, whatever the flags: reach the
// bytes with GlobalLock. A block's size may change while nothing holds it
// locked; the stream on it serialises its own use. Thread-safe.
#pragma once

#include <cstddef>

#include "com/task_memory.h"
#include "platform/win32_types.h"

struct GlobalBlock;
using HGLOBAL = GlobalBlock*;

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_NOCOMPACT = 0x0010;
inline constexpr UINT GMEM_NODISCARD = 0x0020;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GMEM_MODIFY = 0x0080;
inline constexpr UINT GMEM_SHARE = 0x2000;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// A new block of `bytes` (zeroed: new memory is never handed out with old
// contents); nullptr when memory runs out.
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
// Resizes the block (new bytes zeroed); nullptr and the block unchanged
// when memory runs out.
HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);
SIZE_T GlobalSize(HGLOBAL hMem);
// The block's bytes, valid until the matching GlobalUnlock; nullptr for a
// null handle or an empty block.
LPVOID GlobalLock(HGLOBAL hMem);
// FALSE once the lock count is back to zero, as the Win32 call answers.
BOOL GlobalUnlock(HGLOBAL hMem);
// Frees the block; returns nullptr on success.
HGLOBAL GlobalFree(HGLOBAL hMem);

namespace vemo::com::detail {

// The stream and lock-bytes side of a block: the size they see is the
// block's size; capacity grows ahead of it so that appends stay cheap.
// The caller holds the block's lock around these.
class GlobalBlockAccess {
public:
    static std::byte* data(HGLOBAL block);
    static std::size_t size(HGLOBAL block);
    // Makes the block `size` bytes (new bytes zeroed); false when memory
    // runs out, leaving it unchanged.
    static bool resize(HGLOBAL block, std::size_t size);
    static void lock(HGLOBAL block);
    static void unlock(HGLOBAL block);
};

} // namespace vemo::com::detail
