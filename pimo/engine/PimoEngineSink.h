// What the engine's lower half (status holder, phone access, NV backup)
// tells the engine module and asks of it: progress, progress text, the
// engine log's status lines, the current key and NV item id, and the phone
// connect state. The engine module implements it; tests record it.
// Callers: the engine's thread, and for progress and connect state also the
// client library's notify threads, so an implementation is thread-safe.
#pragma once

#include <string>

namespace vemo::pimo {

class IPimoEngineSink {
public:
    virtual ~IPimoEngineSink() = default;

    // Progress of the running operation: position out of total.
    virtual void SetProgress(int total, int position) = 0;
    virtual void SetProgressText(const std::string& text) = 0;
    // One line for the engine log (file 0, level 255).
    virtual void LogLine(const std::string& line) = 0;
    // The key text and NV item id of the item being handled.
    virtual std::string CurrentKey() const = 0;
    virtual int CurrentNvId() const = 0;
    // 1 connected, 0 not yet, -1 the phone is gone.
    virtual void SetConnectState(int state) = 0;
};

} // namespace vemo::pimo
