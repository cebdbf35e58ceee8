#include "agents/download/agent/CDebugLog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace vemo::download {

namespace {
// Room for a usual line, formatted without a second pass.
constexpr std::size_t kLineRoom = 256;
} // namespace

bool CDebugLog::Open(const std::filesystem::path& path)
{
    std::lock_guard lock(mutex_);
    flushLocked(true);
    waiting_.reset();
    // 0600 also for an older log made with other rights. The file open
    // now is let go after the new one is open: an Open while this log's
    // own operation writes keeps what the operation wrote.
    auto opened = platform::File::openSharedLog(path);
    file_.close();
    if (!opened) {
        path_.clear();
        return false;
    }
    file_ = std::move(*opened);
    if (writers_ > 0) {
        static_cast<void>(file_.markWriting(true));
    }
    path_ = path;
    buffer_.reserve(kBufferSize);
    return true;
}

void CDebugLog::Close()
{
    std::lock_guard lock(mutex_);
    flushLocked(true);
    file_.close();
    waiting_.reset();
}

bool CDebugLog::IsOpen() const
{
    std::lock_guard lock(mutex_);
    return file_.isOpen();
}

std::filesystem::path CDebugLog::Path() const
{
    std::lock_guard lock(mutex_);
    return path_;
}

void CDebugLog::Write(const char* format, ...)
{
    std::lock_guard lock(mutex_);
    if (!file_.isOpen()) {
        return;
    }
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // Formatted straight into the buffer's room (and its terminator's
    // place), a second time only when it did not fit.
    const std::size_t before = buffer_.size();
    const std::size_t room = std::max(buffer_.capacity() - before, kLineRoom);
    buffer_.resize(before + room);
    int length = std::vsnprintf(buffer_.data() + before, room + 1, format, args);
    if (length > 0 && static_cast<std::size_t>(length) > room) {
        buffer_.resize(before + static_cast<std::size_t>(length));
        length = std::vsnprintf(buffer_.data() + before, static_cast<std::size_t>(length) + 1, format, again);
    }
    buffer_.resize(before + static_cast<std::size_t>(std::max(length, 0)));
    va_end(again);
    va_end(args);
    if (batches_ == 0 || buffer_.size() >= kBufferSize) {
        flushLocked();
        return;
    }
    // The age rule bounds how long a line waits while lines keep coming.
    const auto now = std::chrono::steady_clock::now();
    if (!waiting_) {
        waiting_ = now;
    } else if (now - *waiting_ >= batchDelay_) {
        flushLocked();
    }
}

void CDebugLog::Flush()
{
    std::lock_guard lock(mutex_);
    flushLocked();
}

void CDebugLog::flushLocked(bool all)
{
    const std::size_t lineEnd = buffer_.rfind('\n');
    const std::size_t whole = all ? buffer_.size() : lineEnd == std::string::npos ? 0 : lineEnd + 1;
    if (whole != 0 && file_.isOpen()) {
        // A failed write loses those lines only: the log never fails a run.
        static_cast<void>(file_.append(std::string_view(buffer_).substr(0, whole)));
    }
    buffer_.erase(0, whole);
    waiting_.reset();
}

CDebugLog::Batch::Batch(CDebugLog& log)
    : log_(log)
{
    std::lock_guard lock(log_.mutex_);
    ++log_.batches_;
}

CDebugLog::Batch::~Batch()
{
    std::lock_guard lock(log_.mutex_);
    if (--log_.batches_ == 0) {
        log_.flushLocked();
    }
}

CDebugLog::Writing::Writing(CDebugLog& log)
    : log_(log)
{
    std::lock_guard lock(log_.mutex_);
    if (log_.writers_++ == 0 && log_.file_.isOpen()) {
        // Without the mark the log is only not kept from a fresh start.
        static_cast<void>(log_.file_.markWriting(true));
    }
}

CDebugLog::Writing::~Writing()
{
    std::lock_guard lock(log_.mutex_);
    if (--log_.writers_ == 0 && log_.file_.isOpen()) {
        static_cast<void>(log_.file_.markWriting(false));
    }
}

std::string SanitisePortName(const std::string& name)
{
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '_' || c == '.';
        out.push_back(keep ? c : '_');
    }
    if (!out.empty() && out.front() == '.') {
        out.front() = '_';
    }
    return out;
}

namespace {
unsigned hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    return 0; // no validation: other characters count as 0
}
} // namespace

std::uint32_t HexTextToNumber(const char* text)
{
    std::uint32_t value = 0;
    for (; text != nullptr && *text != '\0'; ++text) {
        value = value * 16u + hexDigit(*text);
    }
    return value;
}

std::size_t HexTextToBytes(const char* text, unsigned char* out, std::size_t room)
{
    std::size_t count = 0;
    while (text != nullptr && text[0] != '\0' && text[1] != '\0' && count < room) {
        out[count++] = static_cast<unsigned char>(hexDigit(text[0]) << 4 | hexDigit(text[1]));
        text += 2;
    }
    return count;
}

} // namespace vemo::download
