// The configuration agent's records as their clients print and free them:
// the strings of a record are the caller's once the call succeeded.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "com/bstr.h"
#include "com/task_memory.h"
#include "interfaces/orvel_gostel.h"

namespace vemo::agents::config {

// A record's text, "-" when empty.
inline std::string recordText(BSTR value)
{
    const std::string result(com::bstrView(value));
    return result.empty() ? "-" : result;
}

// The ids of the configured ports (`ports`) or of the listed phones.
inline std::vector<SHORT> recordIds(IOrvelConfigAgent* agent, bool ports, HRESULT& hr)
{
    SHORT size = 0;
    SHORT* list = nullptr;
    hr = ports ? agent->GetPortIds(&size, &list) : agent->GetObjectIDs(accPhone, &size, &list);
    std::vector<SHORT> result;
    if (SUCCEEDED(hr) && list != nullptr && size > 0) {
        result.assign(list, list + size);
    }
    CoTaskMemFree(list);
    return result;
}

// "port <id> <name> <state> <label>"
inline std::string portLine(const stPortConfig& r)
{
    return "port " + std::to_string(r.PortId) + " " + recordText(r.PortName) + " "
        + std::to_string(static_cast<int>(r.PortState)) + " " + recordText(r.PortLabel);
}

// "phone <port id> <ESN> <model text> <version directory>"
inline std::string phoneLine(const stPhone& r)
{
    return "phone " + std::to_string(r.PortId) + " " + recordText(r.Esn) + " " + recordText(r.PhoneTypeStr) + " "
        + recordText(r.VerDir);
}

// Whether the phone's facts have been read (a phone not ready yet reads
// "Unknown").
inline bool phoneKnown(const stPhone& r)
{
    return recordText(r.Esn) != "Unknown" && recordText(r.VerDir) != "-";
}

// The records of the known phones (the caller frees them), polled until
// `expected` of them are known or `bound` passes; `waiting` is called once
// when the first look found too few.
template <class Waiting>
std::vector<stPhone> knownPhoneRecords(IOrvelConfigAgent* agent, std::size_t expected, std::chrono::milliseconds bound,
    HRESULT& hr, Waiting waiting)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (bool first = true;; first = false) {
        std::vector<stPhone> known;
        for (const SHORT id : recordIds(agent, false, hr)) {
            stPhone record{};
            if (SUCCEEDED(agent->GetStPhone(id, &record)) && phoneKnown(record)) {
                known.push_back(record);
            } else {
                freeTexts(record);
            }
        }
        if (known.size() >= expected || std::chrono::steady_clock::now() >= deadline) {
            return known;
        }
        for (stPhone& record : known) {
            freeTexts(record);
        }
        if (first) {
            waiting();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The lines of the known phones, polled as knownPhoneRecords polls.
inline std::vector<std::string> knownPhones(IOrvelConfigAgent* agent, std::size_t expected,
    std::chrono::milliseconds bound, HRESULT& hr)
{
    std::vector<std::string> lines;
    for (stPhone& record : knownPhoneRecords(agent, expected, bound, hr, [] {})) {
        lines.push_back(phoneLine(record));
        freeTexts(record);
    }
    return lines;
}

} // namespace vemo::agents::config
