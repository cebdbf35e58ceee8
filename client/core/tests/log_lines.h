// A text log for tests that records every line it writes, with its
// category, through the line callback. Thread-safe.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "client/core/DataLogFileHandler.h"

struct LogLines {
    DataLogFileHandler log;
    std::mutex mutex;
    std::vector<std::pair<unsigned, std::string>> lines;

    explicit LogLines(unsigned mask = 0xFFFF)
    {
        log.SetCategoryMask(mask);
        log.SetCallback(&LogLines::record, this);
    }
    // Records the lines of another log (a command object's own) as well.
    void attach(DataLogFileHandler& other)
    {
        other.SetCategoryMask(0xFFFF);
        other.SetCallback(&LogLines::record, this);
    }
    static void record(unsigned short, void* record, void* context)
    {
        auto* self = static_cast<LogLines*>(context);
        const auto* line = static_cast<DataLogRecord*>(record);
        std::lock_guard lock(self->mutex);
        self->lines.emplace_back(line->categoryMask, line->text);
    }
    bool has(unsigned mask, const std::string& text)
    {
        std::lock_guard lock(mutex);
        return std::any_of(lines.begin(), lines.end(),
            [&](const auto& line) { return line.first == mask && line.second == text; });
    }
    // Lines of one category that start with `prefix` (after the indent).
    std::vector<std::string> starting(unsigned mask, const std::string& prefix)
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> found;
        for (const auto& [category, line] : lines) {
            const auto text = line.find_first_not_of(' ');
            if (category == mask && text != std::string::npos && line.compare(text, prefix.size(), prefix) == 0) {
                found.push_back(line.substr(text));
            }
        }
        return found;
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        lines.clear();
    }
};
