// The engine sink as tests see it: records every progress value, text,
// log line and connect state, and answers the key and id set by the test.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pimo/engine/PimoEngineSink.h"

namespace vemo::pimo {

class RecordingSink : public IPimoEngineSink {
public:
    void SetProgress(int total, int position) override
    {
        std::lock_guard lock(mutex_);
        progress.emplace_back(total, position);
    }
    void SetProgressText(const std::string& text) override
    {
        std::lock_guard lock(mutex_);
        progressTexts.push_back(text);
    }
    void LogLine(const std::string& line) override
    {
        std::lock_guard lock(mutex_);
        lines.push_back(line);
    }
    std::string CurrentKey() const override { return key; }
    int CurrentNvId() const override { return nvId; }
    void SetConnectState(int state) override
    {
        std::lock_guard lock(mutex_);
        connectStates.push_back(state);
    }

    std::string key;
    int nvId = 0;
    std::vector<std::pair<int, int>> progress;
    std::vector<std::string> progressTexts;
    std::vector<std::string> lines;
    std::vector<int> connectStates;

private:
    std::mutex mutex_;
};

} // namespace vemo::pimo
