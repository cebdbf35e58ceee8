// The client library's text log: one line per event with the milliseconds
// since the log started and a category name, filtered by a category mask,
// optionally handed to a caller's callback as a fixed record. One per command
// object. The caller's, the receive and the dispatcher threads all write into
// it: every call formats in its own buffer and the file is written under the
// log's lock, so lines never mix.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "client/core/sarn_build.h"
#include "secrets/secret_bytes.h"

// Categories of a line; a line's mask has one bit set.
inline constexpr unsigned LOG_IO = 0x0001;
inline constexpr unsigned LOG_FN = 0x0002;
inline constexpr unsigned LOG_RET = 0x0004;
inline constexpr unsigned LOG_ASYNC = 0x0008;
inline constexpr unsigned LOG_ERR = 0x0010;
inline constexpr unsigned LOG_IO_AHDLC = 0x0020;
inline constexpr unsigned LOG_FN_AHDLC = 0x0040;
inline constexpr unsigned LOG_RET_AHDLC = 0x0080;
inline constexpr unsigned LOG_INF_AHDLC = 0x0100;
inline constexpr unsigned LOG_ERR_AHDLC = 0x0200;
inline constexpr unsigned LOG_IO_DEV = 0x0400;
inline constexpr unsigned LOG_FN_DEV = 0x0800;
inline constexpr unsigned LOG_RET_DEV = 0x1000;
inline constexpr unsigned LOG_INF_DEV = 0x2000;
inline constexpr unsigned LOG_ERR_DEV = 0x4000;

// LOG_IO, LOG_FN, LOG_RET, LOG_ASYNC, LOG_ERR, LOG_ERR_AHDLC, LOG_ERR_DEV.
inline constexpr unsigned kDefaultLogMask = 0x421F;

// What the line callback receives, 1008 bytes.
#pragma pack(push, 1)
struct DataLogRecord {
    std::uint16_t categoryMask;
    std::uint8_t reserved[2];
    std::uint32_t milliseconds; // since the log started
    char text[1000]; // with its indent, zero-terminated, cut when longer
};
#pragma pack(pop)
static_assert(sizeof(DataLogRecord) == 1008);

using DataLogCallback = void (*)(unsigned short recordSize, void* record, void* userContext);

class DataLogFileHandler {
public:
    // Room a caller gives FormatHexDump: 3967 bytes of three characters and
    // the terminating zero.
    static constexpr std::size_t kMaxHexDumpBytes = 3967;
    static constexpr std::size_t kHexDumpBufferSize = kMaxHexDumpBytes * 3 + 1;
    static constexpr const char* kAutoStartMarker = "BREK_auto_start_log.txt";
    static constexpr const char* kAutoLogFile = "BREK_Log.txt";

    // The front ends' build writes "ms<TAB>text" lines without the category,
    // the date and time as a line of their own after "Start Log", and hands
    // no line to a callback.
    explicit DataLogFileHandler(SarnBuild build = SarnBuild::Main);
    virtual ~DataLogFileHandler();
    DataLogFileHandler(const DataLogFileHandler&) = delete;
    DataLogFileHandler& operator=(const DataLogFileHandler&) = delete;

    // Closes a running log with "Stop Log", restarts the clock, writes
    // "Start Log" (creating the file anew) and the date and time. True.
    virtual bool StartLog();
    // The front ends' start line: "MM/DD/YY<TAB>HH:MM:SS<TAB>" and the usual
    // line start with an empty text.
    void WriteTimestamp();
    // "Stop Log" into an open file, close it, restart the clock.
    void StopLog();

    void LogMessage(unsigned categoryMask, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Writes one line when logging is enabled and the file is open or can be
    // opened from the file name. True.
    bool WriteLine(const char* text, unsigned categoryMask);

    // The dump of one packet from its first byte: two upper-case hex digits
    // and a blank per byte, zero-terminated, at most kMaxHexDumpBytes bytes;
    // `text` holds kHexDumpBufferSize. Secret bytes (the data of secret NV
    // items, SIM keys and data) show as "**" (secrets/secret_bytes.h).
    static void FormatHexDump(char* text, const unsigned char* bytes, int count);
    // The same for bytes as read from the line, framed: `secrets` follows
    // the frames from one read to the next.
    static void FormatRawDump(char* text, const unsigned char* bytes, int count, vemo::secrets::SecretStream& secrets);
    static std::string HexDump(std::span<const std::uint8_t> bytes);
    // The category name of a line mask (its lowest set bit).
    static const char* CategoryName(unsigned categoryMask);

    void SetFileName(const std::string& path);
    std::string GetFileName() const;
    void SetCategoryMask(unsigned mask) { categoryMask_ = mask; }
    unsigned GetCategoryMask() const { return categoryMask_; }
    void EnableLogging(bool enabled) { enabled_ = enabled; }
    bool IsLoggingEnabled() const { return enabled_; }
    bool IsFileOpen() const;
    void SetCallback(DataLogCallback callback, void* userContext);
    // Whether a line of this category would reach the file or the callback:
    // lets a caller skip formatting costly arguments such as hex dumps.
    bool WantsLine(unsigned categoryMask) const
    {
        return (categoryMask & categoryMask_) != 0 && (enabled_ || hasCallback_);
    }

    // Secrets (a service programming code) never reach the file or the
    // callback in clear: while one is registered, every line has each of its
    // occurrences, as characters and as a hex dump ("31 32 ..."), replaced
    // by asterisks. Registered for the exchange that carries the secret, so
    // that the request dump, the reply dumps of the receive thread and any
    // other line written meanwhile are masked alike.
    void AddSecret(const unsigned char* bytes, std::size_t count);
    void RemoveSecret(const unsigned char* bytes, std::size_t count);
    class SecretScope {
    public:
        SecretScope(DataLogFileHandler& log, const unsigned char* bytes, std::size_t count)
            : log_(log)
            , bytes_(bytes)
            , count_(count)
        {
            log_.AddSecret(bytes_, count_);
        }
        ~SecretScope() { log_.RemoveSecret(bytes_, count_); }
        SecretScope(const SecretScope&) = delete;
        SecretScope& operator=(const SecretScope&) = delete;

    private:
        DataLogFileHandler& log_;
        const unsigned char* bytes_;
        std::size_t count_;
    };

    // When the marker file exists in `folder`, logs the mask change, sets
    // the default mask and starts logging into BREK_Log.txt in `logFolder`
    // (empty: `folder`). True when the log was started.
    bool StartIfMarked(const std::filesystem::path& folder, const std::filesystem::path& logFolder = {});

private:
    std::uint32_t elapsedLocked() const;
    // Opens the file when logging is on and it is not open; whether it is.
    bool openLocked();
    void writeLocked(const char* text, unsigned categoryMask, std::uint32_t milliseconds);
    void closeLocked();
    // Masks every registered secret in `text` (zero-terminated, edited in place).
    void maskSecretsLocked(char* text) const;

    const SarnBuild build_;
    mutable std::mutex mutex_;
    std::string fileName_;
    std::FILE* file_ = nullptr;
    std::uint32_t startTick_;
    std::atomic<unsigned> categoryMask_{kDefaultLogMask};
    std::atomic<bool> enabled_{false};
    std::atomic<bool> hasCallback_{false};
    DataLogCallback callback_ = nullptr;
    void* callbackContext_ = nullptr;
    // Each secret as characters and as its hex dump.
    std::vector<std::string> secrets_;
    std::atomic<bool> hasSecrets_{false};
};

// One line into a log that may be unset: the framing and the serial port
// hold theirs in an atomic pointer that the owner sets or clears while they
// run. The line's arguments are evaluated only when a log is set.
#define DATALOG_IF_SET(logPointer, mask, ...)                                                                          \
    do {                                                                                                               \
        if (DataLogFileHandler* const log_ = (logPointer).load(); log_ != nullptr) {                                   \
            log_->LogMessage(mask, __VA_ARGS__);                                                                       \
        }                                                                                                              \
    } while (false)
