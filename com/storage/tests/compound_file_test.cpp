#include <gtest/gtest.h>

#include "com/storage/compound_file_reader.h"
#include "com/storage/compound_file_writer.h"

namespace vemo::storage {
namespace {

TEST(CompoundFile, EmptyRootRoundTrips)
{
    StorageContent root;
    auto bytes = compoundFileBytes(root);
    EXPECT_EQ(bytes.size() % 512, 0u);
    auto read = readCompoundFile(bytes);
    EXPECT_TRUE(read->elements.empty());
}

} // namespace
} // namespace vemo::storage
