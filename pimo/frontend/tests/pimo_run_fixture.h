// The main program's unattended runs as processes for the end-to-end
// tests: a private store with vemo-server's modules registered, simulated
// phones, a work folder with the conversion's plain ini and product
// script, pimo run there with its lines and exit status, and the checks
// the runs share (lines in order, an image in the phone by hashlib).
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "pimo/engine/script/tests/engine_e2e_fixture.h"

namespace vemo::pimo::test {

using Lines = std::vector<std::string>;

struct Outcome {
    int status = -1; // the exit status
    Lines lines; // standard output
    std::string errors; // standard error
};

// The exit status of a code: its low byte.
inline int statusOf(int code)
{
    return code & 0xFF;
}

class PimoRunE2eTest : public test::EngineE2eFixture {
protected:
    void SetUp() override
    {
        EngineE2eFixture::SetUp();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            ::unsetenv(name);
        }
        work_ = folder_.path() / "work";
        std::filesystem::create_directories(work_);
        // The conversion's plain ini without its read-only item and its
        // keyless lines: every item is written, the status stays "No Error".
        std::ifstream in(PIMOENGINE_TEST_DIR "/plain.ini");
        std::ofstream out(work_ / "plain.ini");
        for (std::string line; std::getline(in, line);) {
            if (line.find('=') == std::string::npos || line.rfind("Locked", 0) == 0 || line.rfind('=', 0) == 0) {
                continue;
            }
            out << line << "\n";
        }
        std::filesystem::copy_file(PIMOENGINE_TEST_DIR "/product.py", work_ / "product.py");
    }

    // A phone with the USB identity the scan knows, with the items the
    // product script reads.
    sim::SimulatedPhone& usbPhone()
    {
        sim::SimulatedPhoneOptions options;
        options.controlPath = folder_.path() / ("control-usb-" + std::to_string(phones_.size()));
        options.config.rebootTime = std::chrono::milliseconds(20);
        options.nv = sim::NvStore();
        options.nv->setIndexed(1877);
        options.usb = sim::UsbPresentation{0x1209, 0x0001, "pimo-e2e-" + std::to_string(phones_.size())};
        auto started = sim::SimulatedPhone::start(std::move(options));
        EXPECT_TRUE(started.ok()) << started.error().message();
        phones_.push_back(std::move(*started));
        return *phones_.back();
    }

    // pimo with `arguments` (each passed as one argument) in the work folder.
    // What a test does while the program runs: once its pid is known, and
    // with each line as it comes.
    struct Watch {
        std::function<void(pid_t pid)> started;
        std::function<void(pid_t pid, const std::string& line)> line;
    };

    Outcome pimo(const std::vector<std::string>& arguments, const Watch& watch = {})
    {
        std::string command = "cd '" + work_.string() + "' && echo $$ && exec '" PIMO_PROGRAM "'";
        for (const auto& argument : arguments) {
            command += " '" + argument + "'";
        }
        command += " 2>'" + (folder_.path() / "stderr.txt").string() + "'";
        Outcome run;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) {
            return run;
        }
        char line[4096];
        const pid_t pid = std::fgets(line, sizeof line, pipe) != nullptr ? std::atoi(line) : 0;
        if (watch.started) {
            watch.started(pid);
        }
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            std::string text(line);
            if (!text.empty() && text.back() == '\n') {
                text.pop_back();
            }
            run.lines.push_back(text);
            if (watch.line) {
                watch.line(pid, text);
            }
        }
        const int status = ::pclose(pipe);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream errors(folder_.path() / "stderr.txt");
        std::stringstream text;
        text << errors.rdbuf();
        run.errors = text.str();
        return run;
    }

    // The lines of `wanted` appear in `lines` in this order (other lines,
    // the engine's own texts, may stand between them).
    static ::testing::AssertionResult inOrder(const Lines& lines, const Lines& wanted)
    {
        std::size_t at = 0;
        for (const auto& line : lines) {
            if (at < wanted.size() && line == wanted[at]) {
                ++at;
            }
        }
        if (at == wanted.size()) {
            return ::testing::AssertionSuccess();
        }
        std::string shown;
        for (const auto& line : lines) {
            shown += "\n  " + line;
        }
        return ::testing::AssertionFailure() << "missing \"" << wanted[at] << "\" in:" << shown;
    }

    // What a CEFS download needs beside the phone: the flash programmer in
    // the download agent's data folder (HEX made by objcopy), the image and
    // its partition file in the work folder. The programmer's start keeps
    // clear of the port's polling only on the system's own time scale, so
    // the runs after this take it. False when objcopy is missing.
    bool cefsReady()
    {
        const auto dataFolder = folder_.path() / "data";
        std::filesystem::create_directories(dataFolder);
        ::setenv("VEMO_TIME_SCALE", "1", 1);
        ::setenv("VEMO_DOWNLOAD_DATA_DIR", dataFolder.c_str(), 1);
        const auto write = [this](const char* name, std::size_t size) {
            std::string bytes(size, '\0');
            for (std::size_t i = 0; i < size; ++i) {
                bytes[i] = static_cast<char>(i * 131 + 7);
            }
            std::ofstream(work_ / name, std::ios::binary) << bytes;
            return (work_ / name).string();
        };
        const std::string programmer = write("programmer.bin", 3000);
        for (const char* name : {"modelprg_e.hex", "armprg.hex"}) {
            const std::string hex = (dataFolder / name).string();
            const std::string made = test::runCommand(
                "objcopy -I binary -O ihex --change-addresses 0x1F0000 --set-start 0x4 " + programmer + " " + hex);
            if (!made.empty()) {
                return false;
            }
            std::ifstream in(hex);
            const std::string records((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::ofstream(hex) << ":020000040000FA\n" << records;
        }
        write("cefs.mbn", 30000);
        write("cefs-partition.mbn", 300);
        return true;
    }

    void TearDown() override
    {
        ::unsetenv("VEMO_DOWNLOAD_DATA_DIR");
        EngineE2eFixture::TearDown();
    }

    // A phone that takes a CEFS image: an IMEI item (the BRT file's name),
    // item 10, the items the product script reads; the image leaves it
    // with the IMEI alone.
    sim::SimulatedPhone& flashablePhone()
    {
        sim::SimulatedPhoneOptions options;
        options.controlPath = folder_.path() / ("control-flash-" + std::to_string(phones_.size()));
        options.config.flashable = true;
        options.config.version.model = 200;
        options.config.buildId.mobileModel = 200;
        options.config.rebootTime = std::chrono::milliseconds(50);
        options.nv = sim::NvStore();
        options.nv->setItem(10, test::filled(10, 128));
        options.nv->setIndexed(1877);
        const std::vector<std::uint8_t> imei{0x08, 0x3A, 0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43};
        options.nv->setItem(550, imei);
        options.config.freshAfterImage = true;
        options.config.freshNv.setItem(550, imei);
        options.config.freshNv.setIndexed(1877);
        return started(std::move(options));
    }

    // "big.zip": many files in safe-name form (letters and digits only),
    // enough that its download still runs when a test interrupts it. What
    // Python said (nothing when it is written).
    std::string writeBigEfsZip()
    {
        return test::runCommand("/usr/bin/python3 -c \"import sys, zipfile\n"
                                "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                "    z.writestr('big/', b'')\n"
                                "    for i in range(400): z.writestr('big/f%d' % i, bytes(range(256)) * 16)\" '"
            + (work_ / "big.zip").string() + "'");
    }

    // The names in `folder` and below, sorted.
    static std::vector<std::string> folderListing(const std::filesystem::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            names.push_back(std::filesystem::relative(entry.path(), folder).string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // hashlib's digest of the image is among the phone's partitions.
    ::testing::AssertionResult imageInPhone(sim::SimulatedPhone& phone)
    {
        const std::string flash = test::runCommand(
            std::string(VEMO_PHONESIM_PATH) + " --control " + phone.controlPath().string() + " control flash");
        const std::string digest = test::runCommand("/usr/bin/python3 -c \"import hashlib, sys; "
                                                    "print(hashlib.sha1(open(sys.argv[1], 'rb').read()).hexdigest(), "
                                                    "end='')\" '"
            + (work_ / "cefs.mbn").string() + "'");
        if (flash.find("sha1=" + digest) != std::string::npos) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no partition holds " << digest << ":\n" << flash;
    }

    std::filesystem::path work_;
};

} // namespace vemo::pimo::test
