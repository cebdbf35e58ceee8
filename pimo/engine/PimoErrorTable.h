// The main program's one table of status codes and their texts, and the
// engine's current-status holder that logs a line for every status set.
// The front end links the table for its exit codes; one owner thread each.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace vemo::pimo {

class IPimoEngineSink;

class CPimoErrorTable {
public:
    static constexpr int kSlots = 64;

    CPimoErrorTable();

    // The text of the first used slot holding the code, else
    // "NOT DEFINED ERROR".
    const char* GetText(int code) const;
    // The codes of the used slots, in slot order, each once.
    std::vector<int> Codes() const;

private:
    struct Slot {
        int code = 0;
        const char* text = nullptr; // null: unused slot
    };
    std::array<Slot, kSlots> slots_{};
};

class CPimoStatus {
public:
    // The sink receives the status lines and gives the current key and NV
    // item id; without one nothing is logged.
    explicit CPimoStatus(IPimoEngineSink* sink = nullptr)
        : sink_(sink)
    {
    }

    void SetSink(IPimoEngineSink* sink) { sink_ = sink; }
    // Any code is kept; the line "Msg: %s, MsgNr: %d" (with ", SKey: %s,
    // ZNVId: %d" for the NV codes -540 to -510) goes to the engine log.
    void SetStatus(int code);
    // The current code; its bare table text into text.
    int GetStatus(std::string& text) const;
    int GetCode() const { return code_; }
    const CPimoErrorTable& Table() const { return table_; }

    // The line SetStatus logs for a code with the given key and id.
    std::string StatusLine(int code, const std::string& key, int nvId) const;

private:
    int code_ = 0;
    CPimoErrorTable table_;
    IPimoEngineSink* sink_ = nullptr;
};

} // namespace vemo::pimo
