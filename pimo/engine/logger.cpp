/*
 * Writes the records of a CLogger. Each call checks the table, the file id and the level, then
 * builds the path from the folder and the table entry, adding a date suffix for daily files. Under
 * the logger's mutex it opens the file for appending and rotates it once it has outgrown its
 * limit. It then writes a header with the name, time, counter and source place, followed by the
 * text. Formatting happens before the lock and only when the level is on; failures are reported on
 * stderr and return 0.
 */
#include "pimo/engine/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/unique_fd.h"

namespace vemo::pimo {

namespace {

// Indexed by std::tm's tm_wday, which counts from 0 on Sunday; writeRecord clamps the index to
// 0..6 before using it.
constexpr const char* kWeekdays[] = {"SO", "MO", "DI", "MI", "DO", "FR", "SA"};

// The default clock. localtime_r fills a caller-owned std::tm, so concurrent loggers never share
// localtime's static buffer.
std::tm localNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// Appends only to a plain file of ours: a link planted in the log folder is
// never followed, a folder in the file's place fails; new files are 0600
// (engine logs can carry phone data).
platform::UniqueFd openForAppend(const std::string& path)
{
    return platform::UniqueFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

// Loops because write may accept only part of the text. A signal interruption (EINTR) retries; any
// other error returns false, possibly after part of the text was already written.
bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Makes folder_ + fileName a path: "logs" becomes "logs/", "logs/" stays as it is, and an empty
// folder becomes "/".
std::string withSeparator(std::string folder)
{
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

} // namespace

// Measures first on a va_list copy, because vsnprintf consumes its arguments, then formats into a
// string of exactly that length. "%d-%s" with 7 and "ab" measures 4 and yields "7-ab".
std::string formatText(const char* format, va_list arguments)
{
    if (!format) {
        return {};
    }
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // An encoding error (negative length) or an empty result gives an empty text.
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    // A buffer size of length + 1 lets vsnprintf put its terminating null into the string's own
    // terminator slot, so no character is cut.
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    return text;
}

// The logger starts without a table, so every write reports on stderr and returns 0 until
// SetLogConstData attaches one.
CLogger::CLogger(const std::string& folder, WORD levelMask, const std::string& name)
    : levelMask_(levelMask)
    , folder_(withSeparator(folder))
    , name_(name)
    , clock_(localNow)
{
}

CLogger::CLogger(const std::string& folder, const LOGCONSTDATA* table, int entries, WORD levelMask,
    const std::string& name)
    : CLogger(folder, levelMask, name)
{
    table_ = table;
    entries_ = entries;
}

void CLogger::SetLogConstData(const LOGCONSTDATA* table, int entries, WORD levelMask)
{
    table_ = table;
    entries_ = entries;
    levelMask_ = levelMask;
}

// Reads the string from its end, so the i-th character from the right sets bit i: "101" gives mask
// 5 and "10" gives 2. More than 16 characters is refused; an empty string is accepted but leaves
// the mask unchanged.
bool CLogger::SetLevelMask(const char* bits)
{
    if (!bits) {
        return false;
    }
    const std::string text(bits);
    if (text.size() > 16) {
        return false;
    }
    if (text.empty()) {
        return true;
    }
    WORD mask = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[text.size() - 1 - i] != '0') {
            mask = static_cast<WORD>(mask | (1u << i));
        }
    }
    levelMask_ = mask;
    return true;
}

bool CLogger::IsLevelEnabled(WORD level) const
{
    // Level 255 passes whatever the mask is. Any other level needs a bit in common with the mask,
    // so level 0 never passes.
    return level == 255 || (level & levelMask_) != 0;
}

int CLogger::WriteLog(int fileId, const char* sourceFile, int line, WORD level, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int result = WriteLogV(fileId, sourceFile, line, level, format, arguments);
    va_end(arguments);
    return result;
}

int CLogger::WriteLogV(int fileId, const char* sourceFile, int line, WORD level, const char* format, va_list arguments)
{
    // The unsigned casts make a negative id fail the range test too, since -1 becomes the largest
    // value. In these cases formatting is skipped, and writeRecord only reports or discards with
    // an empty text.
    if (!table_ || static_cast<unsigned>(fileId) >= static_cast<unsigned>(entries_) || !IsLevelEnabled(level)) {
        return writeRecord(fileId, sourceFile, line, level, {});
    }
    return writeRecord(fileId, sourceFile, line, level, formatText(format, arguments));
}

int CLogger::WriteHexDump(int fileId, const char* sourceFile, int line, WORD level, const BYTE* bytes, int count)
{
    if (!IsLevelEnabled(level)) {
        return 1;
    }
    return writeRecord(fileId, sourceFile, line, level, HexDump(bytes, count));
}

std::string CLogger::HexDump(const BYTE* bytes, int count)
{
    std::string text;
    if (!bytes) {
        return text;
    }
    // Each pass covers up to 16 bytes, so 20 bytes give one full line and one line of 4. The
    // character part shows bytes 32..126 as themselves and all others as '.'.
    for (int start = 0; start < count; start += 16) {
        const int end = std::min(count, start + 16);
        char hex[4];
        for (int i = start; i < end; ++i) {
            std::snprintf(hex, sizeof hex, "%02X ", bytes[i]);
            text += hex;
        }
        text += " - ";
        for (int i = start; i < end; ++i) {
            text += bytes[i] >= 32 && bytes[i] <= 126 ? static_cast<char>(bytes[i]) : '.';
        }
        text += '\n';
    }
    return text;
}

int CLogger::writeRecord(int fileId, const char* sourceFile, int line, WORD level, const std::string& text)
{
    if (!table_) {
        std::fprintf(stderr, "\nCLogger::WriteLog(): No LOGCONSTDATA attached!\n");
        return 0;
    }
    if (static_cast<unsigned>(fileId) >= static_cast<unsigned>(entries_)) {
        std::fprintf(stderr, "\nCLogger::WriteLog(): Invalid LogFileID <%d not in [%d..%d]\n", fileId, 0, entries_ - 1);
        return 0;
    }
    if (!IsLevelEnabled(level)) {
        return 1;
    }
    const std::tm now = clock_();
    const LOGCONSTDATA& entry = table_[fileId];
    std::string path = folder_ + entry.fileName;
    // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1 in the "_YYYYMMDD"
    // suffix.
    if (entry.sizeLimit == 0) {
        char date[48];
        std::snprintf(date, sizeof date, "_%04d%02d%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
        path += date;
    }
    if (path.size() > kMaxPath) {
        // Cutting the path could name another file: refuse it whole.
        std::fprintf(stderr, "\nCLogger::WriteLog(): Error opening %s!\n", path.c_str());
        return 0;
    }

    // Held from the open to the counter's increment, so the size checks, rotations and writes of
    // one logger's threads take turns.
    std::lock_guard lock(mutex_);
    platform::UniqueFd file = openForAppend(path);
    if (!file) {
        std::fprintf(stderr, "\nCLogger::WriteLog(): Error opening %s!\n", path.c_str());
        return 0;
    }
    if (entry.sizeLimit > 0) {
        struct stat status { };
        // The size is checked after opening, so the record that finds the file over its limit
        // starts the rotation. The notice goes into the full file, which becomes "_old" after any
        // earlier "_old" is removed. A fresh file is then opened for this record.
        if (::fstat(file.get(), &status) == 0 && status.st_size > entry.sizeLimit) {
            writeAll(file.get(), "@@@ Max. logfile size. Creating new logfile...\n");
            file.reset();
            const std::string old = path + "_old";
            ::unlink(old.c_str());
            ::rename(path.c_str(), old.c_str());
            file = openForAppend(path);
            if (!file) {
                return 0;
            }
        }
    }
    // Guards against a clock (for example a test's std::tm) whose weekday lies outside 0..6 and
    // would index past kWeekdays.
    const int weekday = now.tm_wday >= 0 && now.tm_wday < 7 ? now.tm_wday : 0;
    char header[160];
    // counter_ shows how many earlier records succeeded, in at least four hex digits.
    std::snprintf(header, sizeof header, " %s %02d.%02d.%04d %02d:%02d:%02d [%04X] file ", kWeekdays[weekday],
        now.tm_mday, now.tm_mon + 1, now.tm_year + 1900, now.tm_hour, now.tm_min, now.tm_sec, counter_);
    std::string record;
    record.reserve(name_.size() + text.size() + 128);
    record += '[';
    record += name_;
    record += ']';
    record += header;
    record += sourceFile ? sourceFile : "(null)";
    record += ", line ";
    record += std::to_string(line);
    record += '\n';
    record += text;
    record += "\n\n";
    // One write per record: a record is never interleaved with another
    // process's record in the same file.
    if (!writeAll(file.get(), record)) {
        return 0;
    }
    // Only a fully written record advances the counter.
    ++counter_;
    return 1;
}

} // namespace vemo::pimo
