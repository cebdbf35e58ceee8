/*
 * Writes the client's text log. Each line is formatted on the caller's stack, filtered by
 * category, masked for registered secrets, and appended with the milliseconds since the log
 * started. One mutex guards the file, name, secrets and callback. The file opens on the first line
 * written while logging is enabled and a name is set, and it is flushed after every line. The two
 * builds differ: the front-ends build writes bare lines, renames SARN_ functions to Diag_FTM::
 * methods and has no callback, while the main build names each line's category and hands the line
 * to an optional callback outside the lock.
 */
#include "client/core/DataLogFileHandler.h"

#include <cstdarg>
#include <algorithm>
#include <cstring>
#include <array>
#include <ctime>
#include <utility>

#include "secrets/secret_bytes.h"
#include "platform/file.h"
#include "platform/tick.h"

namespace {

// The length must match kFunctionPrefix, since LogMessage skips exactly this many characters of
// the format.
constexpr const char* kFunctionPrefix = "SARN_";
constexpr std::size_t kFunctionPrefixLength = 5;
constexpr const char* kMethodPrefix = "Diag_FTM::";

// Texts of the framing and device categories are indented, so that the
// layers show in the file.
const char* indentOf(unsigned mask)
{
    // Only an exact single-category mask is indented; a mask with several bits set gets no indent.
    switch (mask) {
    case LOG_IO_AHDLC:
    case LOG_FN_AHDLC:
    case LOG_RET_AHDLC:
    case LOG_INF_AHDLC:
    case LOG_ERR_AHDLC: return "  ";
    case LOG_IO_DEV:
    case LOG_FN_DEV:
    case LOG_RET_DEV:
    case LOG_INF_DEV:
    case LOG_ERR_DEV: return "    ";
    default: return "";
    }
}

// Indexed by the bit position of a category mask, so the order follows the mask bits: bit 0 is
// LOG_IO and bit 10 is LOG_IO_DEV.
constexpr const char* kCategoryNames[] = {
    "LOG_IO",
    "LOG_FN",
    "LOG_RET",
    "LOG_ASYNC",
    "LOG_ERR",
    "LOG_IO_AHDLC",
    "LOG_FN_AHDLC",
    "LOG_RET_AHDLC",
    "LOG_INF_AHDLC",
    "LOG_ERR_AHDLC",
    "LOG_IO_DEV",
    "LOG_FN_DEV",
    "LOG_RET_DEV",
    "LOG_INF_DEV",
    "LOG_ERR_DEV",
};

// A line's text is formatted into a buffer of this size on the caller's stack.
constexpr std::size_t kLineBufferSize = 12200;

// putByte picks one digit per nibble, so 0x3A writes "3A " (three characters, with no terminator).
constexpr char kDigits[] = "0123456789ABCDEF";

// Writes one byte's three characters; a secret shows as asterisks.
char* putByte(char* out, unsigned char byte, bool secret)
{
    *out++ = secret ? '*' : kDigits[byte >> 4];
    *out++ = secret ? '*' : kDigits[byte & 0x0F];
    *out++ = ' ';
    // Returns the position after the blank, so calls can be chained along a buffer.
    return out;
}

std::size_t shownBytes(int count)
{
    // A zero or negative count shows nothing, and larger counts stop at kMaxHexDumpBytes.
    return count <= 0 ? 0
                      : std::min<std::size_t>(static_cast<std::size_t>(count), DataLogFileHandler::kMaxHexDumpBytes);
}

} // namespace

// Elapsed times count from construction until StartLog or StopLog resets the start tick.
DataLogFileHandler::DataLogFileHandler(SarnBuild build)
    : build_(build)
    , startTick_(GetTickCount())
{
}

DataLogFileHandler::~DataLogFileHandler()
{
    std::lock_guard lock(mutex_);
    closeLocked();
}

const char* DataLogFileHandler::CategoryName(unsigned categoryMask)
{
    if (categoryMask == 0) {
        // A zero mask is named LOG_IO.
        return kCategoryNames[0];
    }
    // The lowest set bit names the category. For example, 0x0800 has bit 11 and gives
    // "LOG_FN_DEV", and bit 15 or above gives "INVALID LOG LEVEL".
    const int bit = __builtin_ctz(categoryMask);
    return bit < 15 ? kCategoryNames[bit] : "INVALID LOG LEVEL";
}

void DataLogFileHandler::SetFileName(const std::string& path)
{
    std::lock_guard lock(mutex_);
    fileName_ = path;
}

std::string DataLogFileHandler::GetFileName() const
{
    std::lock_guard lock(mutex_);
    return fileName_;
}

bool DataLogFileHandler::IsFileOpen() const
{
    std::lock_guard lock(mutex_);
    return file_ != nullptr;
}

void DataLogFileHandler::SetCallback(DataLogCallback callback, void* userContext)
{
    // The front ends' build has no line callback.
    if (build_ == SarnBuild::Frontends) {
        return;
    }
    std::lock_guard lock(mutex_);
    callback_ = callback;
    hasCallback_ = callback != nullptr;
    callbackContext_ = userContext;
}

std::uint32_t DataLogFileHandler::elapsedLocked() const
{
    return vemo::platform::tickElapsed(startTick_, GetTickCount());
}

void DataLogFileHandler::closeLocked()
{
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

bool DataLogFileHandler::openLocked()
{
    // With logging disabled or an empty file name, the line is dropped without any error.
    if (!enabled_) {
        return false;
    }
    if (file_ == nullptr) {
        if (fileName_.empty()) {
            return false;
        }
        // It holds the ESN, IMEI and NV data: for its owner only.
        file_ = vemo::platform::createPrivateStream(fileName_);
    }
    return file_ != nullptr; // else dropped; the next line tries again
}

void DataLogFileHandler::writeLocked(const char* text, unsigned categoryMask, std::uint32_t milliseconds)
{
    if (!openLocked()) {
        return;
    }
    // Front-ends lines are "ms<TAB>text". Main lines put the category between commas, e.g.
    // "1234\t,LOG_FN_DEV,    CSerialPort::Send(nbyte=8)".
    if (build_ == SarnBuild::Frontends) {
        std::fprintf(file_, "%d\t%s\n", static_cast<int>(milliseconds), text);
    } else {
        std::fprintf(file_, "%d\t,%s,%s\n", static_cast<int>(milliseconds), CategoryName(categoryMask), text);
    }
    // Flushing after each line means every written line is already in the file when the next one
    // starts.
    std::fflush(file_);
}

bool DataLogFileHandler::WriteLine(const char* text, unsigned categoryMask)
{
    std::lock_guard lock(mutex_);
    if (hasSecrets_) {
        // Masking rewrites the text in place, so the const text is copied first. WriteLine
        // bypasses the category filter and the callback, and always returns true.
        std::string masked(text);
        maskSecretsLocked(masked.data());
        writeLocked(masked.c_str(), categoryMask, elapsedLocked());
        return true;
    }
    writeLocked(text, categoryMask, elapsedLocked());
    return true;
}

void DataLogFileHandler::AddSecret(const unsigned char* bytes, std::size_t count)
{
    if (bytes == nullptr || count == 0) {
        return;
    }
    // Builds the spaced hex form of the bytes, e.g. {0x12, 0xAB} gives "12 AB", so the secret is
    // also caught inside hex dumps.
    std::string hex(count * 3, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        putByte(hex.data() + i * 3, bytes[i], false);
    }
    hex.resize(count * 3 - 1); // without the last blank, so a dump's last byte matches too
    std::lock_guard lock(mutex_);
    // The characters go first and the hex form second; RemoveSecret and maskSecretsLocked both
    // rely on this order.
    secrets_.emplace_back(reinterpret_cast<const char*>(bytes), count);
    secrets_.push_back(std::move(hex));
    hasSecrets_ = true;
}

void DataLogFileHandler::RemoveSecret(const unsigned char* bytes, std::size_t count)
{
    if (bytes == nullptr || count == 0) {
        return;
    }
    const std::string text(reinterpret_cast<const char*>(bytes), count);
    std::lock_guard lock(mutex_);
    // Secrets come in pairs: the characters, then the hex dump.
    for (std::size_t i = 0; i + 1 < secrets_.size(); i += 2) {
        // Only the character entries at even positions are compared, and only the first match is
        // removed, together with its hex partner.
        if (secrets_[i] == text) {
            secrets_.erase(secrets_.begin() + static_cast<std::ptrdiff_t>(i),
                secrets_.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            break;
        }
    }
    // With nothing registered, lines skip both the copy and the search.
    hasSecrets_ = !secrets_.empty();
}

void DataLogFileHandler::maskSecretsLocked(char* text) const
{
    const std::size_t length = std::strlen(text);
    for (std::size_t i = 0; i < secrets_.size(); ++i) {
        const std::string& secret = secrets_[i];
        // Odd positions hold the hex forms.
        const bool hexForm = i % 2 == 1;
        // A secret longer than the line cannot occur in it, and an empty one is never searched
        // for.
        if (secret.empty() || secret.size() > length) {
            continue;
        }
        // Each match is overwritten in place with asterisks, so the length stays the same and the
        // search resumes just past the match. For example, "12 AB" inside "00 12 AB 34" becomes
        // "00 ** ** 34".
        for (char* found = text; (found = static_cast<char*>(memmem(found,
                                      length - static_cast<std::size_t>(found - text), secret.data(), secret.size())))
             != nullptr;
             found += secret.size()) {
            for (std::size_t k = 0; k < secret.size(); ++k) {
                // A hex dump keeps its blanks: "** ** **".
                if (!hexForm || found[k] != ' ') {
                    found[k] = '*';
                }
            }
        }
    }
}

void DataLogFileHandler::LogMessage(unsigned categoryMask, const char* format, ...)
{
    // The category filter runs before any formatting, so a filtered line costs no work.
    if ((categoryMask & categoryMask_) == 0) {
        return;
    }
    // Text longer than the buffer is cut off by vsnprintf.
    char text[kLineBufferSize];
    const char* indent = indentOf(categoryMask);
    const std::size_t indentLength = std::strlen(indent);
    std::memcpy(text, indent, indentLength);
    std::size_t start = indentLength;
    if (build_ == SarnBuild::Frontends) {
        // The front ends' build names the command object's method where the
        // main build names its C function: "SARN_X" becomes "Diag_FTM::X".
        const std::size_t blanks = std::strspn(format, " ");
        if (std::strncmp(format + blanks, kFunctionPrefix, kFunctionPrefixLength) == 0) {
            start += static_cast<std::size_t>(std::snprintf(text + start, sizeof text - start, "%.*s%s",
                static_cast<int>(blanks), format, kMethodPrefix));
            format += blanks + kFunctionPrefixLength;
        }
    }
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text + start, sizeof text - start, format, arguments);
    va_end(arguments);

    DataLogCallback callback;
    void* context;
    std::uint32_t milliseconds;
    {
        std::lock_guard lock(mutex_);
        if (hasSecrets_) {
            // Masking runs on the finished text, so a secret passed in as an argument is hidden
            // too.
            maskSecretsLocked(text);
        }
        milliseconds = elapsedLocked();
        writeLocked(text, categoryMask, milliseconds);
        // The callback and its context are read under the lock, so this call uses one matching
        // pair even if SetCallback runs at the same time.
        callback = callback_;
        context = callbackContext_;
    }
    // The callback runs outside the lock: it may well log again.
    if (callback != nullptr && build_ == SarnBuild::Main) {
        // The record is zeroed first, so the copied text (at most one byte short of the field)
        // stays terminated; longer lines are cut.
        DataLogRecord record{};
        record.categoryMask = static_cast<std::uint16_t>(categoryMask);
        record.milliseconds = milliseconds;
        const std::size_t length = std::min(std::strlen(text), sizeof record.text - 1);
        std::memcpy(record.text, text, length);
        callback(sizeof record, &record, context);
    }
}

namespace {

// The local date as MM/DD/YY and the time as HH:MM:SS, now.
std::pair<std::array<char, 16>, std::array<char, 16>> localDateAndTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::pair<std::array<char, 16>, std::array<char, 16>> texts{};
    std::strftime(texts.first.data(), texts.first.size(), "%m/%d/%y", &local);
    std::strftime(texts.second.data(), texts.second.size(), "%H:%M:%S", &local);
    return texts;
}

} // namespace

bool DataLogFileHandler::StartLog()
{
    if (IsFileOpen()) {
        // An open log gets "Stop Log" and is closed, so the next line reopens the file.
        LogMessage(LOG_IO, "Stop Log");
        std::lock_guard lock(mutex_);
        closeLocked();
    }
    {
        std::lock_guard lock(mutex_);
        // Times restart from 0 at each start.
        startTick_ = GetTickCount();
    }
    // This line is what opens the file, through writeLocked, and only if LOG_IO passes the mask
    // and logging is enabled with a name set.
    LogMessage(LOG_IO, "Start Log");
    if (build_ == SarnBuild::Frontends) {
        // The front-ends build writes its date line directly, outside the mask. The main build
        // logs it as a LOG_FN line, and only if the file opened above.
        WriteTimestamp();
    } else if (IsFileOpen()) {
        const auto [date, time] = localDateAndTime();
        LogMessage(LOG_FN, "%s, %s", date.data(), time.data());
    }
    return true;
}

void DataLogFileHandler::WriteTimestamp()
{
    const auto [date, time] = localDateAndTime();
    std::lock_guard lock(mutex_);
    if (openLocked()) {
        // Writes "date<TAB>time<TAB>ms<TAB>" and a newline, outside the usual line format.
        std::fprintf(file_, "%s\t%s\t", date.data(), time.data());
        std::fprintf(file_, "%d\t\n", static_cast<int>(elapsedLocked()));
        std::fflush(file_);
    }
}

void DataLogFileHandler::StopLog()
{
    if (IsFileOpen()) {
        LogMessage(LOG_IO, "Stop Log");
    }
    std::lock_guard lock(mutex_);
    closeLocked();
    // Resetting the tick here makes any line before the next StartLog count from the stop.
    startTick_ = GetTickCount();
}

void DataLogFileHandler::FormatHexDump(char* text, const unsigned char* bytes, int count)
{
    // A fresh SecretBytes for each dump, asked about each byte before that byte is fed in. The
    // buffer must hold three characters per shown byte plus the terminator.
    vemo::secrets::SecretBytes secrets;
    char* out = text;
    for (std::size_t i = 0, shown = shownBytes(count); i < shown; ++i) {
        out = putByte(out, bytes[i], secrets.masksNext());
        secrets.take(bytes[i]);
    }
    *out = '\0';
}

void DataLogFileHandler::FormatRawDump(char* text, const unsigned char* bytes, int count,
    vemo::secrets::SecretStream& secrets)
{
    const std::size_t shown = shownBytes(count);
    char* out = text;
    // Every byte is fed to the caller's stream, including those past the shown limit, while only
    // the shown ones are written.
    for (std::size_t i = 0; i < static_cast<std::size_t>(std::max(count, 0)); ++i) {
        if (i < shown) {
            out = putByte(out, bytes[i], secrets.masksNext(bytes[i]));
        }
        secrets.take(bytes[i]);
    }
    *out = '\0';
}

std::string DataLogFileHandler::HexDump(std::span<const std::uint8_t> bytes)
{
    // Room for three characters per shown byte plus the terminator. pop_back then drops only the
    // terminator, so the trailing blank remains: two bytes give "12 AB ".
    std::string text(std::min(bytes.size(), kMaxHexDumpBytes) * 3 + 1, '\0');
    FormatHexDump(text.data(), bytes.data(), static_cast<int>(std::min(bytes.size(), kMaxHexDumpBytes)));
    text.pop_back();
    return text;
}

bool DataLogFileHandler::StartIfMarked(const std::filesystem::path& folder, const std::filesystem::path& logFolder)
{
    // Only the marker's existence matters; "e" opens it close-on-exec, and it is closed unread.
    std::FILE* marker = std::fopen((folder / kAutoStartMarker).c_str(), "re");
    if (marker == nullptr) {
        return false;
    }
    std::fclose(marker);
    // This line passes through the mask and enable state in force before the calls below change
    // them.
    LogMessage(LOG_FN, "SARN_SetLogFlags(uiLogFlags=0x%04X)", kDefaultLogMask);
    SetCategoryMask(kDefaultLogMask);
    // The log file goes into logFolder when one is given, and otherwise next to the marker.
    SetFileName(((logFolder.empty() ? folder : logFolder) / kAutoLogFile).string());
    EnableLogging(true);
    return StartLog();
}
