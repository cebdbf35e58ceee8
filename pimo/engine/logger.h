// The module log files: a logger appends one record (a header line, the
// text, a blank line) to one file of its table per call, opening and
// closing the file each time, and keeps one "_old" generation of a file
// that outgrew its limit. Any thread may write; one lock makes each
// record's file work and the record counter one step.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win32_types.h"

namespace vemo::pimo {

// One file of a logger's table, the index being the file id. A limit above
// 0 replaces the file when it outgrew it; 0 makes one file per day (name +
// "_YYYYMMDD"); below 0 the file grows without limit.
struct LOGCONSTDATA {
    std::string fileName;
    std::int32_t sizeLimit = 0;
};

class CLogger {
public:
    // Local time of a record; tests set their own.
    using Clock = std::function<std::tm()>;

    // Longest path a record is written to.
    static constexpr std::size_t kMaxPath = 1023;

    CLogger(const std::string& folder, WORD levelMask, const std::string& name);
    CLogger(const std::string& folder, const LOGCONSTDATA* table, int entries, WORD levelMask, const std::string& name);
    virtual ~CLogger() = default;

    // The table is not owned and must outlive the logger.
    void SetLogConstData(const LOGCONSTDATA* table, int entries, WORD levelMask);
    // A bit string of at most 16 characters, its last character bit 0;
    // every character but "0" sets its bit.
    bool SetLevelMask(const char* bits);
    WORD GetLevelMask() const { return levelMask_; }
    bool IsLevelEnabled(WORD level) const;
    void SetClock(Clock clock) { clock_ = std::move(clock); }

    // 1 when written or when the level is off, 0 on failure.
    int WriteLog(int fileId, const char* sourceFile, int line, WORD level, const char* format, ...)
        __attribute__((format(printf, 6, 7)));
    int WriteLogV(int fileId, const char* sourceFile, int line, WORD level, const char* format, va_list arguments);
    int WriteHexDump(int fileId, const char* sourceFile, int line, WORD level, const BYTE* bytes, int count);

    // Lines of 16 bytes: "%02X " each, " - ", the printable characters.
    static std::string HexDump(const BYTE* bytes, int count);

private:
    int writeRecord(int fileId, const char* sourceFile, int line, WORD level, const std::string& text);

    const LOGCONSTDATA* table_ = nullptr;
    std::mutex mutex_;
    int entries_ = 0;
    WORD levelMask_ = 0;
    std::string folder_;
    std::string name_;
    std::uint32_t counter_ = 0; // guarded by mutex_
    Clock clock_;
};

// A module's two files (".log" id 0, ".err" id 1) and its logger, as both
// framework generations set them up.
struct ModuleLogFiles {
    LOGCONSTDATA table[2];
    std::unique_ptr<CLogger> logger;

    void create(const std::string& folder, const std::string& fileStem, const std::string& loggerName,
        std::int32_t limit)
    {
        table[0] = {fileStem + ".log", limit};
        table[1] = {fileStem + ".err", limit};
        logger = std::make_unique<CLogger>(folder, 0xFFFF, loggerName);
        logger->SetLogConstData(table, 2, 255);
    }
};

// printf into a string.
std::string formatText(const char* format, va_list arguments);

} // namespace vemo::pimo
