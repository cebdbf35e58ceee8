/*
 * Reads bytes as text lines, ending each at CR or LF, and treats each non-empty line as an AT
 * command answered with unframed OK or ERROR. Only AT$ZRDMG switches the phone to diagnostic mode.
 * When a line leads to a switch, receiveRaw returns the count of bytes used up to and including
 * its end, leaving the rest of the buffer unconsumed here.
 */
#include "sim/data_personality.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vemo::sim {

namespace {

constexpr std::string_view kOk = "\r\nOK\r\n";
constexpr std::string_view kError = "\r\nERROR\r\n";

std::string upper(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
        [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

Bytes text(std::string_view value)
{
    return Bytes(value.begin(), value.end());
}

} // namespace

std::size_t DataPersonality::receiveRaw(ByteView bytes, Exchange& exchange)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = static_cast<char>(bytes[i]);
        if (c == '\r' || c == '\n') {
            // The line is taken out and cleared before it is handled, so the buffer is empty
            // whatever command() does to this personality.
            const std::string line = std::move(line_);
            const bool overflowed = overflow_;
            line_.clear();
            overflow_ = false;
            // Overflowed lines and empty ones are dropped. The second byte of a CR LF pair is an
            // example of an empty line.
            if (!overflowed && !line.empty() && command(line, exchange)) {
                return i + 1;
            }
            continue;
        }
        // 0x7E and zero bytes are skipped wherever they appear, even inside a line.
        if (bytes[i] == 0x7E || bytes[i] == 0) {
            continue; // flags of a host that resynchronises before it asks
        }
        if (line_.size() >= kMaxLine) {
            overflow_ = true;
            continue;
        }
        line_.push_back(c);
    }
    return bytes.size();
}

bool DataPersonality::command(std::string_view line, Exchange& exchange)
{
    // When the exchange declines the line, it counts as a switch only if the phone has left data
    // mode.
    if (!exchange.beginRequest(view(line))) {
        return exchange.phone().mode != PhoneMode::Data;
    }
    // Uppercasing makes "at$zrdmg" match. Lines that do not start with AT get no reply at all.
    const std::string command = upper(line);
    if (command.rfind("AT", 0) != 0) {
        return false;
    }
    if (command == "AT$ZRDMG") {
        exchange.replyRaw(text(kOk));
        exchange.switchMode(PhoneMode::Diagnostic);
        return true;
    }
    static constexpr std::array<std::string_view, 8> kAccepted = {"AT", "ATZ", "ATE0", "ATE1", "ATI", "AT&F", "ATV1",
        "ATQ0"};
    // The match must be exact, so "ATI0" is answered with ERROR.
    const bool accepted = std::find(kAccepted.begin(), kAccepted.end(), command) != kAccepted.end();
    exchange.replyRaw(text(accepted ? kOk : kError));
    return false;
}

} // namespace vemo::sim
