// The module: one per loaded program or shared object (each has its own
// copy, since this code is linked into every module with hidden
// visibility). It counts what keeps the module in use: live objects,
// referenced class factories and LockServer locks. DllCanUnloadNow answers
// from it. Thread-safe.
#pragma once

#include <atomic>

#include "com/hresult.h"

namespace vemo::com {

class Module {
public:
    long lock() noexcept { return locks_.fetch_add(1, std::memory_order_relaxed) + 1; }
    long unlock() noexcept { return locks_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    long lockCount() const noexcept { return locks_.load(std::memory_order_acquire); }
    // S_OK when nothing holds the module, else S_FALSE.
    HRESULT canUnloadNow() const noexcept { return lockCount() == 0 ? S_OK : S_FALSE; }

private:
    std::atomic<long> locks_{0};
};

// The module this code is linked into.
Module& currentModule() noexcept;

// The path of the file this module was loaded from (the program or the
// shared object), made absolute; empty when it cannot be told.
const char* currentModulePath() noexcept;

// Holds one lock of the current module for its lifetime. Object templates
// derive from it first, so that the lock outlives the object's members.
class ModuleReference {
public:
    ModuleReference() noexcept { currentModule().lock(); }
    ModuleReference(const ModuleReference&) noexcept { currentModule().lock(); }
    ModuleReference& operator=(const ModuleReference&) noexcept = default;
    ~ModuleReference() { currentModule().unlock(); }
};

} // namespace vemo::com
