// The NV items that hold secrets (security and lock codes, keys, passwords)
// and the byte-by-byte decision which bytes of a diagnostic packet carry
// their data, so that every hex dump of the text log masks them: requests
// and replies, single and batch writes, on every thread and either road.
// Plain values; each SecretBytes belongs to the one dump that uses it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vemo::sarn {

// True for an item whose data must never reach a log in clear.
bool isSecretNvItem(std::uint16_t item);

// Follows one packet's bytes from its first and says before each byte
// whether it holds secret data. The decision rests on the position and on
// the header bytes seen so far only, so it is known before the byte itself
// (a stuffed byte's escape is masked along with it).
class SecretBytes {
public:
    // Whether the byte about to be taken is secret.
    bool masksNext() const;
    void take(std::uint8_t byte);
    void reset() { *this = SecretBytes{}; }

private:
    static constexpr std::size_t kHeaderRoom = 4;

    std::size_t position_ = 0; // of the next byte within the packet
    std::size_t base_ = 0; // where the request begins: after a tunnel prefix
    std::uint8_t header_[kHeaderRoom] = {};
    // Batch writes: where the current item's header begins and what it says.
    std::size_t itemStart_ = 0;
    std::size_t itemLength_ = 0;
    std::uint16_t itemId_ = 0;
};

// Follows a raw stream of AHDLC frames (flags and escapes) across reads.
// A stream that was not followed for a while (lose) masks everything up to
// the next flag, where a packet surely begins.
class SecretStream {
public:
    bool masksNext(std::uint8_t raw) const;
    void take(std::uint8_t raw);
    void lose() { synchronised_ = false; }

private:
    SecretBytes packet_;
    bool escaped_ = false;
    bool synchronised_ = true;
};

} // namespace vemo::sarn
