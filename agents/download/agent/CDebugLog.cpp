#include "agents/download/agent/CDebugLog.h"

#include <cstdarg>

#include "platform/file.h"

namespace vemo::download {

bool CDebugLog::Open(const std::filesystem::path& path)
{
    std::lock_guard lock(mutex_);
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    // 0600 also for an older log made with other rights.
    file_ = platform::createPrivateStream(path, platform::LinkAtPath::Refuse);
    if (file_ == nullptr) {
        return false;
    }
    // Lines go out when Write says so, in one write each time.
    std::setvbuf(file_, nullptr, _IOFBF, kBufferSize);
    waiting_.reset();
    return true;
}

void CDebugLog::Close()
{
    std::lock_guard lock(mutex_);
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    waiting_.reset();
}

bool CDebugLog::IsOpen() const
{
    std::lock_guard lock(mutex_);
    return file_ != nullptr;
}

void CDebugLog::Write(const char* format, ...)
{
    std::lock_guard lock(mutex_);
    if (file_ == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(file_, format, args);
    va_end(args);
    if (batches_ == 0) {
        flushLocked();
        return;
    }
    // A full buffer writes itself out; the age rule bounds how long a
    // line waits while lines keep coming.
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

void CDebugLog::flushLocked()
{
    if (file_ != nullptr) {
        std::fflush(file_);
    }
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
