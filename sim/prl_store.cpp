/*
 * Keeps the simulated phone's roaming lists, one per NAM, and gathers the single list being
 * written. takeChunk appends chunks in sequence order into the pending upload. finishWrite hands
 * the gathered bytes over and clears the upload. prlListIsWhole, using prlCrc for IS-683-A lists,
 * checks the result before a caller stores it with setList.
 */
#include "sim/prl_store.h"

namespace vemo::sim {

std::uint16_t prlCrc(ByteView bytes)
{
    // Bit by bit: polynomial 0x1021, initial 0xFFFF, complemented at the end.
    unsigned crc = 0xFFFF;
    for (std::uint8_t byte : bytes) {
        // Each byte enters the top half of the register and is shifted out most significant bit
        // first.
        crc ^= unsigned{byte} << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
            crc &= 0xFFFF;
        }
    }
    return static_cast<std::uint16_t>(crc ^ 0xFFFF);
}

bool prlListIsWhole(ByteView list, PrlKind kind)
{
    switch (kind) {
    case PrlKind::Is683A: {
        if (list.size() < 4) {
            return false;
        }
        // The size field counts the whole list, its own two bytes and the CRC included; the CRC
        // covers everything before the last two bytes.
        const std::size_t size = (std::size_t{list[0]} << 8) | list[1];
        const std::size_t body = list.size() - 2;
        const unsigned stored = (unsigned{list[body]} << 8) | list[body + 1];
        return size == list.size() && prlCrc(list.first(body)) == stored;
    }
    case PrlKind::Compact: return !list.empty();
    case PrlKind::None: break;
    }
    return false;
}

const Bytes* PrlStore::list(std::uint8_t nam) const
{
    const auto it = lists_.find(nam);
    return it == lists_.end() ? nullptr : &it->second;
}

void PrlStore::setList(std::uint8_t nam, Bytes list)
{
    lists_[nam] = std::move(list);
}

void PrlStore::eraseList(std::uint8_t nam)
{
    lists_.erase(nam);
}

PrlStore::Take PrlStore::takeChunk(std::uint8_t nam, std::uint8_t sequence, ByteView chunk)
{
    // Chunk 0 always restarts the upload, dropping any half-written list, even one for another
    // NAM.
    if (sequence == 0) {
        upload_ = Upload{nam, 0, {}};
    }
    // A chunk that is out of order, or that arrives with no upload started, discards the whole
    // upload, so the client has to start again from chunk 0.
    if (!upload_ || upload_->nam != nam || upload_->nextSequence != sequence) {
        upload_.reset();
        return Take::OutOfStep;
    }
    if (upload_->data.size() + chunk.size() > kMaxList) {
        upload_.reset();
        return Take::TooLong;
    }
    upload_->data.insert(upload_->data.end(), chunk.begin(), chunk.end());
    ++upload_->nextSequence;
    return Take::Taken;
}

Bytes PrlStore::finishWrite()
{
    // With no upload in progress this returns an empty list, which no format accepts as whole.
    Bytes data = upload_ ? std::move(upload_->data) : Bytes{};
    upload_.reset();
    return data;
}

} // namespace vemo::sim
