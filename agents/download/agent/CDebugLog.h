// The per-port debug log of the download agent: one text file, 0600,
// written line by line by the operation thread and the reply path. Open
// starts it afresh unless a running operation of another agent (of any
// process) writes to it (a Writing scope): then it appends. Every agent
// appends each whole line in one write, so none writes over another's and
// no line is cut by another's; an agent that merely holds the log open
// keeps nobody from starting it afresh, and its later lines go to the end
// of the new log. Each line reaches the
// file when it ends, except inside a Batch (the NV item loops, a line per
// phone exchange): there lines wait in the log's buffer until a line finds
// the oldest waiting one the batch delay (kBatchDelay) old, the buffer
// fills, Flush is called (before every event the agent fires) or the last
// Batch ends. Text not yet ended by a line end waits for it, or for Close.
// Write does nothing while the log is closed; a failure to format or write
// is ignored. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/file.h"

namespace vemo::download {

class CDebugLog {
public:
    // The longest a batched line waits for a later one to carry it out.
    static constexpr std::chrono::milliseconds kBatchDelay{100};
    static constexpr std::size_t kBufferSize = 16 << 10;

    // Batches the lines written while it lives (by any thread); its end
    // writes out what waits, so a failure's reason is in the file before
    // the operation reports it. Scopes may nest.
    class Batch {
    public:
        explicit Batch(CDebugLog& log);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        CDebugLog& log_;
    };

    // Says, while it lives, that an operation writes to the log: another
    // agent's Open of the same file keeps what is there. Scopes may nest
    // and may span an Open.
    class Writing {
    public:
        explicit Writing(CDebugLog& log);
        ~Writing();
        Writing(const Writing&) = delete;
        Writing& operator=(const Writing&) = delete;

    private:
        CDebugLog& log_;
    };

    explicit CDebugLog(std::chrono::milliseconds batchDelay = kBatchDelay)
        : batchDelay_(batchDelay)
    {
    }
    CDebugLog(const CDebugLog&) = delete;
    CDebugLog& operator=(const CDebugLog&) = delete;
    ~CDebugLog() { Close(); }

    bool Open(const std::filesystem::path& path);
    void Close();
    bool IsOpen() const;
    // The file the last Open opened, also once closed; empty when that
    // Open failed or none was made.
    std::filesystem::path Path() const;
    void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Writes out the lines a Batch holds back.
    void Flush();

private:
    // Writes out the buffer's lines; `all` also the text after the last
    // line end.
    void flushLocked(bool all = false);

    const std::chrono::milliseconds batchDelay_;
    mutable std::mutex mutex_;
    platform::File file_;
    std::filesystem::path path_;
    std::string buffer_;
    int batches_ = 0;
    int writers_ = 0; // Writing scopes alive
    // When the oldest line still in the buffer was written.
    std::optional<std::chrono::steady_clock::time_point> waiting_;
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
