// Failures of the compound-file engine. Inside the engine they travel as
// StorageError exceptions carrying a code and a detail text; the COM layer
// turns the code into the STG_E_* result of the method that failed.
#pragma once

#include <stdexcept>
#include <string>

namespace vemo::storage {

enum class StorageErrc {
    FileNotFound, // no element or file of that name
    PathNotFound, // the folder of a file does not exist
    AlreadyExists, // an element or file of that name exists
    AccessDenied, // read-only, already open, or refused by the system
    ShareViolation, // the file is locked by another opener
    Reverted, // the object was invalidated by a revert or a destroy above it
    InvalidName, // an element name the format cannot hold
    InvalidParameter, // an argument out of range
    InvalidFunction, // an operation this kind of object does not offer
    NotCompoundFile, // the bytes are not a compound file at all
    UnsupportedFormat, // a compound file of a version or layout we do not read
    Corrupt, // a compound file whose structures contradict each other
    MediumFull, // no room left on the disk, or a stream too large for the format
    InsufficientMemory,
    ReadFault,
    WriteFault,
};

class StorageError : public std::runtime_error {
public:
    StorageError(StorageErrc code, const std::string& detail)
        : std::runtime_error(detail)
        , code_(code)
    {
    }
    StorageErrc code() const { return code_; }

private:
    StorageErrc code_;
};

[[noreturn]] void throwStorageError(StorageErrc code, const std::string& detail);
// For reader failures: "compound file damaged: " + the formatted detail.
[[noreturn]] void throwCorrupt(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace vemo::storage
