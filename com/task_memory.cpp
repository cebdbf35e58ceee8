#include "com/task_memory.h"

#include <cstdlib>

// The C heap is one per process, so a block may be allocated in one module
// and freed in another. A zero-byte request still yields a distinct block.
LPVOID CoTaskMemAlloc(SIZE_T size)
{
    return std::malloc(size == 0 ? 1 : size);
}

LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size)
{
    if (block != nullptr && size == 0) {
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, size == 0 ? 1 : size);
}

void CoTaskMemFree(LPVOID block)
{
    std::free(block);
}
