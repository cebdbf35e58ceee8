/*
 * Moves one NV item between the phone and a CNvArrayItem through the client library's blocking
 * calls, and reads the lines of an NV list file. readItem tries one plain read and, only when the
 * phone answers kBadParameter, falls back to readArrayItem, which requests elements by index.
 * writeItem mirrors this, sending short items in one plain write and longer ones through
 * writeArrayItem. No state is kept between calls; the handle and the item belong to the caller.
 */
#include "nvfile/NvItemTransfer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>

#include <sarn.h>

#include "protocol/byte_io.h"
#include "protocol/diag_commands.h"
#include "protocol/nv.h"

namespace vemo::pimo::nv {
namespace {

// Each element request waits up to this many milliseconds.
constexpr std::uint32_t kArrayTimeoutMs = 2000;
constexpr std::size_t kAnswerSize = 134;
// Item, element index, 128 element bytes, two zero bytes.
constexpr std::size_t kElementRequestSize = 134;
// Indexes 0 to 255: at most 256 elements.
constexpr int kHighestIndex = 0xFF;

} // namespace

ItemRead readItem(SarnContextHandle handle, CNvArrayItem& item, bool& answered, std::uint16_t& status)
{
    // The item starts as a zero-filled buffer; readArrayItem replaces it only when it returns 1.
    item.SetData(nullptr, static_cast<int>(protocol::nv::kDataSize));
    status = 0;
    answered = SARN_DIAG_NV_READ_F(handle, static_cast<std::uint16_t>(item.GetId()), item.GetData(), item.GetLength(),
                   &status)
        != 0;
    if (!answered) {
        return ItemRead::Nothing;
    }
    if (status == protocol::nv::kStatusDone) {
        return ItemRead::Stored;
    }
    if (status == kNotActive) {
        return ItemRead::NotActive;
    }
    if (status == kBadParameter) {
        // The indexed result overrides the plain read's status: a stored array clears it and a
        // not-active one reports kNotActive; otherwise status stays kBadParameter.
        switch (readArrayItem(handle, item)) {
        case 1: status = 0; return ItemRead::Stored;
        case 5: status = kNotActive; return ItemRead::NotActive;
        default: return ItemRead::Nothing;
        }
    }
    return ItemRead::Nothing;
}

int readArrayItem(SarnContextHandle handle, CNvArrayItem& item)
{
    // The request holds the read command, the item id and an index byte that each pass of the loop
    // overwrites.
    std::array<std::uint8_t, 4> request{};
    protocol::ByteWriter(request.data(), request.size())
        .u8(protocol::DIAG_NV_READ_F)
        .u16(static_cast<std::uint16_t>(item.GetId()))
        .u8(0);
    std::array<std::uint8_t, kAnswerSize> answer{};
    std::vector<std::uint8_t> elements;
    std::vector<std::uint8_t> single;
    int kept = 0;
    int lastStatus = -1;
    // The loop ends at the first send that fails, reply that does not parse, or non-zero status;
    // elements gathered before that are still stored.
    for (int index = 0; index <= kHighestIndex; ++index) {
        request[3] = static_cast<std::uint8_t>(index);
        std::uint16_t answerSize = kAnswerSize;
        if (SARN_SendSync(handle, request.size(), request.data(), &answerSize, answer.data(), kArrayTimeoutMs) == 0) {
            lastStatus = -1;
            break;
        }
        const auto reply = protocol::nv::parseReply(std::span(answer.data(), answerSize), protocol::DIAG_NV_READ_F);
        if (!reply) {
            lastStatus = -1;
            break;
        }
        lastStatus = reply->status & 0xFF;
        if (lastStatus != 0) {
            break;
        }
        if (kept == 0) {
            // The first element's whole reply data is kept apart for the single-element case.
            single.assign(reply->data.begin(), reply->data.end());
        }
        // The 127 element bytes and the status byte after them.
        elements.insert(elements.end(), reply->data.begin() + 1, reply->data.end());
        elements.push_back(static_cast<std::uint8_t>(reply->status & 0xFF));
        ++kept;
    }
    // Nothing answered at index 0 is nothing to store: an empty item would
    // be restored as 128 zero bytes.
    if (kept == 0) {
        // Only a not-active status at index 0 reports 5; any other failure there gives 0.
        return lastStatus == kNotActive ? 5 : 0;
    }
    if (kept == 1) {
        item.SetData(single.data(), static_cast<int>(single.size()));
    } else {
        item.SetData(elements.data(), static_cast<int>(elements.size()));
    }
    return 1;
}

int writeArrayItem(SarnContextHandle handle, const CNvArrayItem& item, std::uint16_t& status)
{
    std::array<std::uint8_t, kElementRequestSize> request{};
    std::array<std::uint8_t, kAnswerSize> answer{};
    const int length = std::max(item.GetLength(), 0);
    int answered = 0;
    status = 0;
    bool refused = false;
    for (int offset = 0, index = 0; offset < length && index <= kHighestIndex; offset += 128, ++index) {
        // Example: length 300 gives parts at offsets 0, 128 and 256 of 128, 128 and 44 bytes.
        const std::size_t part = std::min<std::size_t>(128, static_cast<std::size_t>(length - offset));
        // Zeroing each time keeps a short last part from carrying the previous part's bytes.
        request.fill(0);
        protocol::ByteWriter(request.data(), request.size())
            .u8(protocol::DIAG_NV_WRITE_F)
            .u16(static_cast<std::uint16_t>(item.GetId()))
            .u8(static_cast<std::uint8_t>(index))
            .bytes(item.GetData() + offset, std::min<std::size_t>(part, 127));
        // The element's own bytes; the status byte of the file goes out as 0.
        std::uint16_t answerSize = kAnswerSize;
        if (SARN_SendSync(handle, request.size(), request.data(), &answerSize, answer.data(), kArrayTimeoutMs) == 0) {
            // A part that gets no answer is not counted and leaves `status` as it is.
            continue;
        }
        ++answered;
        // The status lies at byte 131 of the answer; a shorter answer counts as 0xFF, a refusal.
        const std::uint16_t partStatus = answerSize > 131 ? answer[131] : 0xFF;
        // Until some part refuses, status follows the latest part; the first refusing status is
        // then kept.
        if (!refused) {
            status = partStatus;
            refused = partStatus != 0;
        }
    }
    return answered;
}

bool writeItem(SarnContextHandle handle, const CNvArrayItem& item, std::uint16_t& status)
{
    status = 0;
    // This includes empty items (length 0 or -1), written as 128 zero bytes.
    if (item.GetLength() <= 128) {
        // Zero bytes after a short item's data.
        std::array<std::uint8_t, 128> data{};
        if (item.GetLength() > 0) {
            std::memcpy(data.data(), item.GetData(), static_cast<std::size_t>(item.GetLength()));
        }
        return SARN_DIAG_NV_WRITE_F(handle, static_cast<std::uint16_t>(item.GetId()), data.data(), 128, &status) != 0;
    }
    // Example: 300 bytes need (300 + 127) / 128 = 3 parts. Since writeArrayItem sends at most 256
    // parts, an item over 32768 bytes never counts as answered.
    const int parts = (item.GetLength() + 127) / 128;
    // An item counts as answered when every part was.
    return writeArrayItem(handle, item, status) == parts;
}

bool parseListLine(const std::string& line, std::string& name, int& id)
{
    std::string text = line;
    // Only trailing CR and LF are stripped; a line left empty is rejected.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.pop_back();
    }
    if (text.empty()) {
        return false;
    }
    std::vector<std::string> tokens;
    std::size_t at = 0;
    while (tokens.size() < 2 && at < text.size()) {
        // Runs of ';' are skipped, so empty fields never become tokens: "a;;5" gives name "a" and
        // id 5.
        at = text.find_first_not_of(';', at);
        if (at == std::string::npos) {
            break;
        }
        // With no ';' left, find gives npos and the token runs to the end of the text.
        const std::size_t end = std::min(text.find(';', at), text.size());
        tokens.push_back(text.substr(at, end - at));
        at = end;
    }
    name = tokens.empty() ? std::string() : tokens[0];
    id = tokens.size() < 2 ? 0 : decimalValue(tokens[1]);
    return true;
}

int parseList(const std::string& content, std::vector<ListEntry>& entries)
{
    entries.clear();
    std::istringstream lines(content);
    const int lineCount = countLines(lines);
    // Counting leaves the stream at its end with its failure flags set; clearing them first is
    // what lets seekg rewind.
    lines.clear();
    lines.seekg(0);
    std::string line;
    std::getline(lines, line); // the heading
    while (std::getline(lines, line)) {
        ListEntry entry;
        if (parseListLine(line, entry.name, entry.id)) {
            entries.push_back(std::move(entry));
        }
    }
    // The count includes the heading and empty lines; empty content gives 0 and no entries.
    return lineCount;
}

int countLines(std::istream& file)
{
    int lines = 0;
    std::string line;
    // A last line without a newline counts; nothing after a final newline does.
    while (std::getline(file, line)) {
        ++lines;
    }
    return lines;
}

} // namespace vemo::pimo::nv
