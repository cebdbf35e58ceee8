// Helpers of the backup-file tests: memory streams with given bytes, raw
// element reads and writes (to plant what a damaged or foreign file holds)
// and a configuration storage in memory to attach to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "com/storage/structured_storage.h"

namespace vemo::backup::testing {

using Bytes = std::vector<std::uint8_t>;

// A memory stream holding `bytes`, positioned at its end (callers must
// not rely on its position).
com::ComPtr<IStream> memoryStream(const Bytes& bytes = {});
// Everything in the stream, read from its start; its position is kept.
Bytes streamBytes(IStream* stream);
ULONGLONG streamPosition(IStream* stream);

// Creates (replacing) the stream `name` with exactly `bytes`.
void putStream(IStorage* storage, const std::string& name, const Bytes& bytes);
// The whole stream `name`; empty when it is missing (a test failure).
Bytes getStream(IStorage* storage, const std::string& name);
bool hasElement(IStorage* storage, const std::string& name);
com::ComPtr<IStorage> openStorage(IStorage* parent, const std::string& name);
com::ComPtr<IStorage> createStorage(IStorage* parent, const std::string& name);
std::vector<std::string> names(IStorage* storage);

// Bytes of a text, without a terminator.
Bytes textBytes(const std::string& text);
Bytes pattern(std::size_t size, unsigned seed);

// A root in memory with a transacted configuration storage in it, the
// shape that the frame hands to the accessor.
struct MemoryConfiguration {
    MemoryConfiguration();
    com::ComPtr<IStorage> root;
    com::ComPtr<IStorage> configuration;
};

} // namespace vemo::backup::testing
