// errorOf, apart from the rest of the test support so that the benchmark
// can use that without GoogleTest.
#include <gtest/gtest.h>

#include "com/storage/tests/test_support.h"

namespace vemo::storage::testing {

StorageErrc errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const StorageError& error) {
        return error.code();
    }
    ADD_FAILURE() << "no StorageError";
    return StorageErrc::WriteFault;
}

} // namespace vemo::storage::testing
