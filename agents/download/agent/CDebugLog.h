// The per-port debug log of the download agent: one text file, created
// anew 0600 by Open, written line by line by the operation thread and the
// reply path. Write does nothing while the log is closed; a failure to
// format or write is ignored. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

namespace vemo::download {

class CDebugLog {
public:
    CDebugLog() = default;
    CDebugLog(const CDebugLog&) = delete;
    CDebugLog& operator=(const CDebugLog&) = delete;
    ~CDebugLog() { Close(); }

    bool Open(const std::filesystem::path& path);
    void Close();
    bool IsOpen() const;
    void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    mutable std::mutex mutex_;
    std::FILE* file_ = nullptr;
};

// A port name reduced to what may stand in a file name: letters, digits,
// '-', '_' and '.' stay, anything else (a '/' of a device path) becomes
// '_', and a leading '.' becomes '_' too.
std::string SanitisePortName(const std::string& name);

// Hex text to a number: every character up to the end is a digit; the
// value is accumulated in 32 bits as value * 16 + digit, without checks.
std::uint32_t HexTextToNumber(const char* text);
// Hex text to bytes: pairs of characters become one byte each (first the
// high nibble); stops at the end, at a character without a partner, or
// when `room` bytes are written. Returns the number of bytes.
std::size_t HexTextToBytes(const char* text, unsigned char* out, std::size_t room);

} // namespace vemo::download
