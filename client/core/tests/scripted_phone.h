// The phone's end of a pseudo-terminal for the transport tests: it unframes
// what the host writes and answers each request with the raw byte chunks
// its script returns (each chunk one write), so a test can split, double or
// corrupt frames at will. Runs one thread until destroyed.
#pragma once

#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "ahdlc/ahdlc.h"
#include "platform/serial/serial_device.h"

class ScriptedPhone {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Script = std::function<std::vector<Bytes>(const Bytes& request)>;

    ScriptedPhone(vemo::platform::SerialDevice& line, Script script)
        : line_(line)
        , script_(std::move(script))
        , thread_([this] { run(); })
    {
    }
    ~ScriptedPhone()
    {
        line_.cancel();
        thread_.join();
        line_.resetCancel();
    }
    ScriptedPhone(const ScriptedPhone&) = delete;
    ScriptedPhone& operator=(const ScriptedPhone&) = delete;

    // A packet framed as a phone sends it: CRC, stuffing, closing flag.
    static Bytes frame(const Bytes& packet) { return stuffed(packet, 0); }
    // The same with one bit of its CRC flipped.
    static Bytes badFrame(const Bytes& packet) { return stuffed(packet, 0x0001); }

    void write(const Bytes& bytes) { (void)line_.writeAll(bytes, std::chrono::seconds(2)); }

    std::vector<Bytes> requests()
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    static Bytes stuffed(const Bytes& packet, std::uint16_t crcError)
    {
        const std::uint16_t crc = vemo::ahdlc::crc16(packet) ^ crcError;
        Bytes body = packet;
        body.push_back(static_cast<std::uint8_t>(crc));
        body.push_back(static_cast<std::uint8_t>(crc >> 8));
        Bytes out;
        for (std::uint8_t byte : body) {
            if (byte == vemo::ahdlc::kFlag || byte == vemo::ahdlc::kEscape) {
                out.push_back(vemo::ahdlc::kEscape);
                byte ^= vemo::ahdlc::kEscapeXor;
            }
            out.push_back(byte);
        }
        out.push_back(vemo::ahdlc::kFlag);
        return out;
    }

    void run()
    {
        vemo::ahdlc::Deframer deframer;
        std::uint8_t buffer[8192];
        for (;;) {
            const auto result = line_.read(buffer, vemo::platform::kInfinite);
            if (result.status != vemo::platform::IoStatus::Ok && result.status != vemo::platform::IoStatus::Timeout) {
                return;
            }
            deframer.feed(std::span<const std::uint8_t>(buffer, result.count),
                [this](std::span<const std::uint8_t> frame, bool) {
                    if (frame.size() < 2) {
                        return;
                    }
                    const Bytes request(frame.begin(), frame.end() - 2);
                    {
                        std::lock_guard lock(mutex_);
                        requests_.push_back(request);
                    }
                    for (const Bytes& chunk : script_(request)) {
                        write(chunk);
                    }
                });
        }
    }

    vemo::platform::SerialDevice& line_;
    Script script_;
    std::mutex mutex_;
    std::vector<Bytes> requests_;
    std::thread thread_;
};
