// Log-file playback: the receive lines of a recorded text log are fed to the
// own listener as if a phone had sent them, and synchronous requests are
// then answered from the synchronous queue, in order.
#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/Diag_FTM.h"
#include "platform/hex_digit.h"

namespace {

// Where the text of a recorded line starts: after a nine-digit time stamp,
// the tab and the category of the library's own lines.
constexpr std::size_t kTextColumn = 18;
constexpr std::size_t kMaxLineLength = 50000;
constexpr std::string_view kSyncMarker = "SYNC REC--listener--";
constexpr std::string_view kAsyncMarker = "ASYNC REC";
// The dumps of the direct road hold the frame's two CRC bytes.
constexpr std::size_t kCrcBytes = 2;

// A recorded digit's value: "g" and "G" count as 16, as recorded sessions
// have always been read, and a character that is no digit as 0.
int hexValue(char character)
{
    if (character == 'g' || character == 'G') {
        return 16;
    }
    return std::max(vemo::platform::hexDigitValue(character), 0);
}

bool isReceiveText(std::string_view text)
{
    return text.starts_with(kSyncMarker) || text.starts_with(kAsyncMarker);
}

// The text of a receive line: from the 19th character on, where other
// recorders put it; or, in the library's own lines ("<ms>\t,<category>,
// <text>"), after the category whatever the width of the time stamp, so
// that a session this library recorded can be played back.
std::optional<std::string_view> receiveText(std::string_view line)
{
    if (line.size() > kTextColumn && isReceiveText(line.substr(kTextColumn))) {
        return line.substr(kTextColumn);
    }
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') {
        ++digits;
    }
    if (digits == 0 || line.substr(digits, 2) != "\t,") {
        return std::nullopt;
    }
    const std::size_t comma = line.find(',', digits + 2);
    if (comma == std::string_view::npos || !isReceiveText(line.substr(comma + 1))) {
        return std::nullopt;
    }
    return line.substr(comma + 1);
}

// The bytes of a receive line: after the first ':' behind its marker, blanks
// skipped, then two hexadecimal characters per byte and one separator. False
// for a line that is not a receive line.
bool parseReceiveLine(std::string_view line, std::vector<unsigned char>& bytes)
{
    const auto found = receiveText(line);
    if (!found) {
        return false;
    }
    const std::string_view text = *found;
    std::size_t position = text.find(':');
    if (position == std::string_view::npos) {
        return false;
    }
    ++position;
    while (position < text.size() && text[position] == ' ') {
        ++position;
    }
    bytes.clear();
    for (; position + 1 < text.size(); position += 3) {
        bytes.push_back(static_cast<unsigned char>(hexValue(text[position]) * 16 + hexValue(text[position + 1])));
    }
    return true;
}

// Reads one line of the file, keeping at most `limit` characters of it: the
// rest of a longer line is skipped unread into memory, and `tooLong` says so.
// False at the end of the file.
bool readLine(std::streambuf& file, std::string& line, std::size_t limit, bool& tooLong)
{
    line.clear();
    tooLong = false;
    int character = file.sbumpc();
    if (character == std::char_traits<char>::eof()) {
        return false;
    }
    for (; character != std::char_traits<char>::eof() && character != '\n'; character = file.sbumpc()) {
        if (line.size() < limit) {
            line.push_back(static_cast<char>(character));
        } else {
            tooLong = true;
        }
    }
    return true;
}

} // namespace

bool Diag_FTM::StartLogFilePlaybackMode(const char* sFilePath, bool bCRC_Free)
{
    m_log.LogMessage(LOG_FN, "SARN_StartLogFilePlaybackMode(%s, %d)", sFilePath != nullptr ? sFilePath : "",
        bCRC_Free ? 1 : 0);
    std::ifstream file;
    if (sFilePath != nullptr) {
        file.open(sFilePath);
    }
    if (!file.is_open()) {
        m_log.LogMessage(LOG_RET, "SARN_StartLogFilePlaybackMode() - Could not open file.");
        return false;
    }
    StopLogFilePlaybackMode();

    std::string line;
    line.reserve(kMaxLineLength + 1);
    std::vector<unsigned char> bytes;
    bool tooLong = false;
    while (readLine(*file.rdbuf(), line, kMaxLineLength + 1, tooLong)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (tooLong || line.size() > kMaxLineLength || !parseReceiveLine(line, bytes)) {
            continue;
        }
        // A recorded message that would come out empty, or longer than any
        // reply the library can hold, is not a message: skip it.
        const std::size_t dropped = bCRC_Free ? 0 : kCrcBytes;
        if (bytes.size() <= dropped || bytes.size() - dropped > ResponseMessage::kMaxLength) {
            continue;
        }
        m_listener.messageReceived(static_cast<long>(bytes.size() - dropped), bytes.data(), 0, 0, 0, 0);
    }
    m_bPlayback = true;
    return true;
}

bool Diag_FTM::StopLogFilePlaybackMode()
{
    m_log.LogMessage(LOG_FN, "SARN_StopLogFilePlaybackMode()");
    m_syncQueue.clear();
    m_asyncQueue.clear();
    m_bPlayback = false;
    return true;
}
