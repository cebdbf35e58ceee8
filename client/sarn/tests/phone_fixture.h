// The simulated phone on a pseudo-terminal, opened through the flat C
// interface as a program opens it, for the tests of the request families:
// a handle on it, the phone's record of the requests it received, and the
// command object's text log as lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "client/core/Diag_FTM.h"
#include "client/sarn/sarn.h"
#include "client/core/tests/log_lines.h"
#include "client/viaserver/Sarn_ResourceManager.h"
#include "platform/registry/tests/registry_fixture.h"
#include "sim/simulated_phone.h"

class PhoneFixture : public vemo::platform::RegistryFixture {
protected:
    using Bytes = std::vector<std::uint8_t>;

    void TearDown() override
    {
        diag.reset();
        SARN_DestroyAll();
        phone.reset();
        RegistryFixture::TearDown();
    }

    // Starts the phone (with `configure` applied to its settings) and opens
    // its port.
    void start(const std::function<void(vemo::sim::PhoneConfig&)>& configure = {})
    {
        vemo::sim::SimulatedPhoneOptions options;
        options.control = false;
        if (configure) {
            configure(options.config);
        }
        auto started = vemo::sim::SimulatedPhone::start(std::move(options));
        ASSERT_TRUE(started.ok()) << started.error().message();
        phone = std::move(*started);
        handle = SARN_OpenPhonePort(static_cast<std::uint16_t>(phone->portNumber()));
        ASSERT_NE(handle, nullptr);
        diag = Sarn_ResourceManager::FindDiag_FTM(handle);
        ASSERT_NE(diag, nullptr);
    }

    // Every line the command object logs from now on.
    LogLines& logLines()
    {
        if (!log) {
            log = std::make_unique<LogLines>();
            log->attach(diag->TextLog());
        }
        return *log;
    }

    // The framed requests the phone received since the last call.
    std::vector<Bytes> takeRequests()
    {
        std::vector<Bytes> packets;
        for (auto& request : phone->engine().requests(seen)) {
            seen = request.sequence;
            if (request.kind == vemo::sim::RequestKind::Packet) {
                packets.push_back(std::move(request.bytes));
            }
        }
        return packets;
    }
    Bytes lastRequest()
    {
        const std::vector<Bytes> packets = takeRequests();
        return packets.empty() ? Bytes{} : packets.back();
    }

    template <typename Action> auto withPhone(Action&& action)
    {
        return phone->engine().withPhone(std::forward<Action>(action));
    }

    // The phone answers requests that begin with `match` with `replies`
    // (none: silence) instead of its own answer.
    void script(Bytes match, std::vector<Bytes> replies, int times = 1)
    {
        vemo::sim::ScriptedReply reply;
        reply.match = std::move(match);
        reply.replies = std::move(replies);
        reply.times = times;
        phone->engine().script(std::move(reply));
    }

    // The log outlives the command object, which writes into it as it ends.
    std::unique_ptr<LogLines> log;
    std::unique_ptr<vemo::sim::SimulatedPhone> phone;
    SarnContextHandle handle = nullptr;
    std::shared_ptr<Diag_FTM> diag;
    std::uint64_t seen = 0;
};
