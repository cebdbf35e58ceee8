// The engine against vemo-server and simulated phones: the fixture that
// registers the server's modules in a private store, starts phones on
// pseudo-terminals, stops the server at the end, and reads a phone's bytes
// through its control channel, decoded by Python's struct.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "com/rpc/tests/test_processes.h"
#include "com/tests/temporary_folder.h"
#include "platform/registry/registry_store.h"
#include "server/port_config_registry.h"
#include "sim/simulated_phone.h"

namespace vemo::pimo::test {

using vemo::com::rpc::test::runCommand;

// What struct unpacks (format at offset) from the phone's bytes as its
// control channel shows them (command: "nv-read 11", "efs-get /a").
inline std::string fromPhone(sim::SimulatedPhone& phone, const std::string& command, const std::string& format,
    int offset)
{
    const std::string shown = runCommand(
        std::string(VEMO_PHONESIM_PATH) + " --control " + phone.controlPath().string() + " control " + command);
    return runCommand("/usr/bin/python3 " VEMO_SCRIPT_TEST_DIR "/field_oracle.py '" + format + "' "
        + std::to_string(offset) + " " + shown);
}

inline std::vector<std::uint8_t> filled(std::uint8_t seed, std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return bytes;
}

class EngineE2eFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        using com::rpc::test::spawn;
        com::test::useStoreIn(folder_.path());
        ::setenv("VEMO_TIME_SCALE", "0.01", 1);
        ::setenv("VEMO_LOG_DIR", folder_.path().c_str(), 1);
        platform::RegistryStore::closeHives();
        ASSERT_EQ(server::PortConfigRegistry::CreateKey(server::PortConfigRegistry::kPortsKey), S_OK);
        ASSERT_TRUE(com::rpc::test::keepRemoteCallBounds());
        for (const char* module :
            {CRESH_PATH, KETRAN_PATH, GOSTEL_PATH, YORLEM_PATH, JASSIK_PATH, LURREL_PATH, ORVELMARSHAL_PATH}) {
            ASSERT_EQ(spawn({VEMO_REGSVR_PATH, module}).wait(), 0) << module;
        }
        ASSERT_EQ(spawn({VEMO_SERVER_PATH, "--register"}).wait(), 0);
    }
    // Derived fixtures close their engine first.
    void TearDown() override
    {
        using com::rpc::test::spawn;
        using namespace std::chrono_literals;
        const auto serverEnds = [](std::chrono::seconds bound) {
            const auto deadline = std::chrono::steady_clock::now() + bound;
            while (spawn({VEMO_SERVER_PATH, "--status"}).wait() == 0) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    return false;
                }
                std::this_thread::sleep_for(20ms);
            }
            return true;
        };
        if (!serverEnds(3s)) {
            spawn({VEMO_SERVER_PROGRAM_CLIENT_PATH, "shutdown"}).wait();
            EXPECT_TRUE(serverEnds(30s)) << "the server did not end";
        }
        phones_.clear();
        platform::RegistryStore::closeHives();
        ::unsetenv("VEMO_TIME_SCALE");
        ::unsetenv("VEMO_LOG_DIR");
    }

    // A phone with items 10 and 11, inactive item 20, the software version
    // in 2808 and three elements of 1877; `empty`: none of them.
    sim::SimulatedPhone& phone(bool empty = false, std::chrono::milliseconds rebootTime = std::chrono::milliseconds(20))
    {
        sim::SimulatedPhoneOptions options;
        options.controlPath = folder_.path() / ("control-" + std::to_string(phones_.size()));
        options.config.rebootTime = rebootTime;
        options.nv = sim::NvStore();
        if (empty) {
            return started(std::move(options));
        }
        options.nv->setItem(10, filled(10, 128));
        options.nv->setItem(11, filled(11, 128));
        options.nv->setInactive(20);
        std::vector<std::uint8_t> version(128, 0);
        const std::string text = "VEMO-SW 7.31";
        std::copy(text.begin(), text.end(), version.begin());
        options.nv->setItem(2808, version);
        options.nv->setIndexed(1877);
        for (std::uint8_t index = 0; index < 3; ++index) {
            options.nv->setElement(1877, index, filled(static_cast<std::uint8_t>(0x40 + index), 127));
        }
        return started(std::move(options));
    }

    sim::SimulatedPhone& started(sim::SimulatedPhoneOptions options)
    {
        auto started = sim::SimulatedPhone::start(std::move(options));
        EXPECT_TRUE(started.ok()) << started.error().message();
        phones_.push_back(std::move(*started));
        EXPECT_EQ(server::PortConfigRegistry::AddPort(phones_.back()->portName()), S_OK);
        return *phones_.back();
    }

    com::test::TemporaryFolder folder_{"vemo-engine-e2e"};
    std::vector<std::unique_ptr<sim::SimulatedPhone>> phones_;
};

} // namespace vemo::pimo::test
