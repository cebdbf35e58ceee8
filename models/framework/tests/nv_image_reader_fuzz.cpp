// The NV image reader fed with any bytes: the input, with a correct CRC
// appended (so the walk is reached, not only the check), is opened and every
// accessor runs. Nothing may read outside what the reader allocated.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ahdlc/ahdlc.h"
#include "com/memory_stream.h"
#include "models/framework/NvImageReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using vemo::models::NvImageReader;
    std::vector<std::uint8_t> image(data, data + size);
    const std::uint16_t crc = vemo::ahdlc::crc16(image);
    image.push_back(static_cast<std::uint8_t>(crc));
    image.push_back(static_cast<std::uint8_t>(crc >> 8));
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) {
        return 0;
    }
    ULONG written = 0;
    stream->Write(image.data(), static_cast<ULONG>(image.size()), &written);
    NvImageReader reader;
    if (FAILED(reader.Open(stream))) {
        return 0;
    }
    std::vector<std::uint8_t> buffer(0x10000);
    for (std::uint16_t item : {0, 38, 57, 174, 216, 282, 3639}) {
        for (std::uint16_t index = 0; index < 5; ++index) {
            reader.ReadItem(item, buffer.data(), index);
        }
    }
    std::uint16_t length = 0;
    for (std::uint16_t index = 0; index < 5; ++index) {
        if (SUCCEEDED(reader.GetRoamingListSize(index, &length))) {
            reader.GetRoamingList(index, buffer.data());
        }
    }
    if (SUCCEEDED(reader.GetDialPlanTableSize(&length))) {
        reader.GetDialPlanTable(buffer.data());
    }
    if (SUCCEEDED(reader.GetCarrierInfoSize(&length))) {
        reader.GetCarrierInfo(buffer.data());
    }
    std::uint32_t esn = 0;
    reader.GetEsn(&esn);
    std::uint16_t total = 0;
    std::uint16_t count = 0;
    if (SUCCEEDED(reader.GetSmsInfo(&total, &count))) {
        std::vector<std::uint8_t> entries(NvImageReader::kSmsEntrySize * count + 1);
        reader.ReadSmsEntries(count, entries.data());
    }
    reader.FreeBuffers();
    reader.ReadItem(38, buffer.data(), 0);
    return 0;
}
