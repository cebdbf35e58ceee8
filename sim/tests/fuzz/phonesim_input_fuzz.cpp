// Everything the simulated phone reads from outside: the host's byte stream
// in each personality, NV store files and control-channel lines. The first
// byte picks which; the rest is the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sim/control_interpreter.h"
#include "sim/nv_store.h"
#include "sim/phone_engine.h"

using namespace vemo::sim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::uint8_t selector = data[0] % 5;
    const ByteView input(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    if (selector == 3) {
        auto store = NvStore::parse(text);
        if (store.ok()) {
            (void)NvStore::parse(store->format());
        }
        return 0;
    }
    ManualClock clock;
    PhoneConfig config;
    config.bootMode = selector == 1 ? PhoneMode::Data : PhoneMode::Diagnostic;
    config.ftmType59 = true;
    // The download personality: bit 7 makes it a flashable phone's Kelb
    // boot loader, bit 6 its streaming programmer.
    config.flashable = (data[0] & 0x80) != 0;
    PhoneEngine engine(config, NvStore::defaults(), clock);
    if (selector == 2) {
        engine.setMode(config.flashable && (data[0] & 0x40) != 0 ? PhoneMode::Programmer : PhoneMode::Download);
    }
    if (selector == 4) {
        ControlInterpreter interpreter(engine);
        std::size_t start = 0;
        while (start <= text.size()) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            (void)interpreter.execute(text.substr(start, end - start));
            start = end + 1;
        }
        engine.receive(input);
    } else {
        // Feed in uneven pieces so frames straddle reads.
        std::size_t offset = 0;
        std::size_t piece = 1;
        while (offset < input.size()) {
            const std::size_t count = std::min(piece, input.size() - offset);
            engine.receive(input.subspan(offset, count));
            offset += count;
            piece = piece * 3 % 97 + 1;
        }
    }
    for (int step = 0; step < 4; ++step) {
        (void)engine.takeDue();
        clock.advance(Milliseconds(2000));
    }
    (void)engine.requests();
    return 0;
}
