// Which bytes of a diagnostic packet carry secrets, so that every hex dump
// of a packet (the client library's text log, the port component's trace)
// masks them, in either direction and on every road:
// - the data of the NV items that hold secrets (security and lock codes,
//   keys, passwords) in NV read (38) and write (39) requests and replies,
//   and item by item in batch writes (4B 30 00 00);
// - the SIM's secrets in SIM (GSDI) requests (80 21 48 00): the root key of
//   a root-key write (88) and the data of a secure store (87), after their
//   32-bit length; and the data of every GSDI delayed response (a response
//   count other than 0) from byte 28 on, after its status and length.
// Behind the second processor's prefix 6F 00 00 00 alike. Lengths,
// statuses and headers stay visible. Plain values; each follower belongs to
// the one dump that uses it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vemo::secrets {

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
    // The longest header a rule looks at: the GSDI command or the delayed
    // response's id and count end at byte 12.
    static constexpr std::size_t kHeaderRoom = 12;

    bool gsdiMasks(std::size_t at) const;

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

} // namespace vemo::secrets
