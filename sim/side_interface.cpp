/*
 * Serves the phone end of one extra pseudo-terminal on a thread of its own. open() builds the
 * terminal and the object, whose constructor starts serve(). The destructor sets the stop flag,
 * cancels the blocked read and joins. serve() splits incoming bytes into lines at CR or LF and
 * answers each line that starts with AT, in either case, with OK; a Discard side reads everything
 * and answers nothing.
 */
#include "sim/side_interface.h"

#include <array>
#include <cctype>
#include <string_view>

namespace vemo::sim {

using platform::IoStatus;

platform::Result<std::unique_ptr<SideInterface>> SideInterface::open(Kind kind)
{
    auto terminal = platform::PseudoTerminal::open();
    if (!terminal) {
        return terminal.error();
    }
    return std::unique_ptr<SideInterface>(new SideInterface(kind, std::move(*terminal)));
}

SideInterface::SideInterface(Kind kind, platform::PseudoTerminal terminal)
    : kind_(kind)
    , terminal_(std::move(terminal))
{
    // The thread starts in the body, so every member that serve() reads is already built.
    thread_ = std::thread([this] { serve(); });
}

SideInterface::~SideInterface()
{
    stopping_ = true;
    // The flag alone would not end a read that waits forever; cancel() makes it return Cancelled,
    // so the loop ends and join() can return.
    terminal_.master().cancel();
    thread_.join();
}

void SideInterface::serve()
{
    constexpr std::size_t kLongestLine = 256; // longer lines are dropped, as the data phone does
    std::array<std::uint8_t, 4096> buffer;
    std::string line;
    bool overlong = false;
    while (!stopping_) {
        const auto result = terminal_.master().read(buffer, platform::kInfinite);
        // A timeout goes round again; a cancel or any other failure ends the thread.
        if (result.status == IoStatus::Cancelled || (!result.ok() && result.status != IoStatus::Timeout)) {
            return;
        }
        if (kind_ == Kind::Discard) {
            continue;
        }
        for (std::size_t i = 0; i < result.count; ++i) {
            const char c = static_cast<char>(buffer[i]);
            if (c != '\r' && c != '\n') {
                // Characters past 256 are dropped and the line is marked overlong, so it is never
                // answered even if it starts with AT.
                if (line.size() == kLongestLine) {
                    overlong = true;
                } else {
                    line.push_back(c);
                }
                continue;
            }
            // A CR LF pair leaves an empty second line, too short to count as a command, so
            // "at\r\n" gets one OK.
            const bool command = !overlong && line.size() >= 2
                && std::toupper(static_cast<unsigned char>(line[0])) == 'A'
                && std::toupper(static_cast<unsigned char>(line[1])) == 'T';
            line.clear();
            overlong = false;
            if (command) {
                static constexpr std::string_view kOk = "\r\nOK\r\n";
                (void)terminal_.master().writeAll({reinterpret_cast<const std::uint8_t*>(kOk.data()), kOk.size()},
                    platform::Milliseconds(1000));
            }
        }
    }
}

} // namespace vemo::sim
