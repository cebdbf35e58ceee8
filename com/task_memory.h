// Task memory: the allocator that callers and callees share for blocks
// handed across an interface call (strings from StringFromCLSID and
// ProgIDFromCLSID, arrays a method returns for the caller to free).
// Thread-safe; a null block is accepted wherever one is freed.
#pragma once

#include <cstddef>

using SIZE_T = std::size_t;
using LPVOID = void*;

LPVOID CoTaskMemAlloc(SIZE_T size);
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size);
void CoTaskMemFree(LPVOID block);
