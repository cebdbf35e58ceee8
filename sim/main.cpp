// vemo-phonesim: a simulated phone on a pseudo-terminal, registered in the
// port map as "COMn", with a control channel. It prints one line when it is
// ready and runs until SIGINT, SIGTERM or the control channel's "quit".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/termination_signals.h"
#include "platform/time_scale.h"
#include "sim/simulated_phone.h"

using namespace vemo;
using namespace vemo::sim;

namespace {

constexpr const char* kUsage =
    "usage: vemo-phonesim [options]\n"
    "  --com N           register the phone as COMN (default: the first free number)\n"
    "  --nv FILE         load the NV store from FILE\n"
    "  --save-nv         write NV changes back to FILE at exit\n"
    "  --esn HEX         the ESN (NV item 0)\n"
    "  --spc CODE        the service programming code (default 000000)\n"
    "  --data            start as a data phone that takes AT commands\n"
    "  --ftm FORMS       factory-test request forms taken: 75, 59, both or none (default 75)\n"
    "  --no-status       refuse the status request 0x0C\n"
    "  --reboot-ms N     how long a reset keeps the phone silent (default 500, scaled by VEMO_TIME_SCALE)\n"
    "  --control PATH    the control socket (default <runtime folder>/phonesim-COMn.sock)\n"
    "  --no-control      no control channel\n";

int usage(const char* problem)
{
    std::fprintf(stderr, "vemo-phonesim: %s\n%s", problem, kUsage);
    return 2;
}

bool parseNumber(const char* text, long low, long high, long& value, int base = 10)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, base);
    return errno == 0 && end && *end == '\0' && end != text && value >= low && value <= high;
}

} // namespace

int main(int argc, char** argv)
{
    SimulatedPhoneOptions options;
    std::filesystem::path nvFile;
    bool saveAtExit = false;
    std::optional<std::uint32_t> esn;
    long rebootMs = 500;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        long number = 0;
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (option == "--com") {
            const char* text = value();
            if (!text || !parseNumber(text, 1, 100, number)) {
                return usage("--com takes a port number from 1 to 100");
            }
            options.portNumber = static_cast<int>(number);
        } else if (option == "--nv") {
            const char* text = value();
            if (!text) {
                return usage("--nv takes a file");
            }
            nvFile = text;
        } else if (option == "--save-nv") {
            saveAtExit = true;
        } else if (option == "--esn") {
            const char* text = value();
            if (!text || !parseNumber(text, 0, 0xFFFFFFFFL, number, 16)) {
                return usage("--esn takes up to eight hex digits");
            }
            esn = static_cast<std::uint32_t>(number);
        } else if (option == "--spc") {
            const char* text = value();
            if (!text || std::strlen(text) != 6) {
                return usage("--spc takes six characters");
            }
            options.config.spc = text;
        } else if (option == "--data") {
            options.config.bootMode = PhoneMode::Data;
        } else if (option == "--ftm") {
            const char* text = value();
            const std::string_view forms = text ? text : "";
            if (forms != "75" && forms != "59" && forms != "both" && forms != "none") {
                return usage("--ftm takes 75, 59, both or none");
            }
            options.config.ftmType75 = forms == "75" || forms == "both";
            options.config.ftmType59 = forms == "59" || forms == "both";
        } else if (option == "--no-status") {
            options.config.statusRequest = false;
        } else if (option == "--reboot-ms") {
            const char* text = value();
            if (!text || !parseNumber(text, 0, 600000, rebootMs)) {
                return usage("--reboot-ms takes milliseconds");
            }
        } else if (option == "--control") {
            const char* text = value();
            if (!text) {
                return usage("--control takes a path");
            }
            options.controlPath = text;
        } else if (option == "--no-control") {
            options.control = false;
        } else {
            return usage(("unknown option " + std::string(option)).c_str());
        }
    }
    if (saveAtExit && nvFile.empty()) {
        return usage("--save-nv needs --nv");
    }
    options.config.rebootTime = platform::scaled(Milliseconds(rebootMs));

    NvStore nv = NvStore::defaults();
    if (!nvFile.empty()) {
        auto loaded = NvStore::load(nvFile);
        if (!loaded) {
            std::fprintf(stderr, "vemo-phonesim: %s\n", loaded.error().message().c_str());
            return 1;
        }
        nv = std::move(*loaded);
        options.nvFile = nvFile;
    }
    if (esn) {
        const std::uint8_t bytes[] = {static_cast<std::uint8_t>(*esn), static_cast<std::uint8_t>(*esn >> 8),
                                      static_cast<std::uint8_t>(*esn >> 16), static_cast<std::uint8_t>(*esn >> 24)};
        nv.setItem(0, bytes, true);
        nv.markSaved();
    }
    options.nv = std::move(nv);

    platform::TerminationSignals signals; // before any thread starts
    options.onQuit = [&signals] { signals.interrupt(); };
    auto phone = SimulatedPhone::start(std::move(options));
    if (!phone) {
        std::fprintf(stderr, "vemo-phonesim: %s\n", phone.error().message().c_str());
        return 1;
    }
    std::printf("vemo-phonesim: %s %s control=%s\n", (*phone)->portName().c_str(), (*phone)->devicePath().c_str(),
                (*phone)->controlPath().empty() ? "none" : (*phone)->controlPath().c_str());
    std::fflush(stdout);

    signals.wait();

    int result = 0;
    if (saveAtExit && (*phone)->engine().withPhone([](PhoneState& state) { return state.nv.changed(); })) {
        if (auto status = (*phone)->saveNv(); !status) {
            std::fprintf(stderr, "vemo-phonesim: %s\n", status.error().message().c_str());
            result = 1;
        }
    }
    phone->reset();
    return result;
}
