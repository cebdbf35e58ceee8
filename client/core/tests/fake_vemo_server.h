// A server connection for tests of the command object's server road: it
// records every request and answers with what `answer` makes of it (an
// echo unless told otherwise), or throws VemoServerLink::Exception when the
// answer is nullopt.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/core/VemoServerLink.h"

class FakeVemoServer : public VemoServerLink {
public:
    using Bytes = std::vector<unsigned char>;

    bool connectResult = true;
    bool throwOnConnect = false;
    int connects = 0;
    unsigned long connectTimeout = 0;
    std::vector<Bytes> requests;
    std::function<std::optional<Bytes>(const Bytes&)> answer = [](const Bytes& request) { return request; };
    CSarnEvents_Listener* listener = nullptr;
    int listenersRemoved = 0;
    std::string goneDevice; // what describeGoneDevice says

    bool connect(int, unsigned long timeoutMs) override
    {
        ++connects;
        connectTimeout = timeoutMs;
        if (throwOnConnect) {
            throw Exception("VemoServerLink::connect - no server");
        }
        return connectResult;
    }
    void sendSync(unsigned short requestSize, const unsigned char* request, unsigned short* responseSize,
        unsigned char* response, unsigned long) override
    {
        requests.emplace_back(request, request + requestSize);
        const std::optional<Bytes> reply = answer(requests.back());
        if (!reply) {
            throw Exception("VemoServerLink::sendSyncImpl - the phone did not answer");
        }
        const auto length = static_cast<unsigned short>(std::min<std::size_t>(reply->size(), *responseSize));
        if (length != 0) {
            std::memcpy(response, reply->data(), length);
        }
        *responseSize = length;
    }
    std::string describeGoneDevice() override { return goneDevice; }
    void addEventListener(CSarnEvents_Listener* added, CSarnEvents_Filter*) override { listener = added; }
    void removeEventListener(CSarnEvents_Listener* removed) override
    {
        if (listener == removed) {
            listener = nullptr;
            ++listenersRemoved;
        }
    }
};
