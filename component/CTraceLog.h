// The components' trace file: "PortTrace_COM5.dbg" and the like. Tracing
// threads format a line into a block from a fixed pool and queue it; one
// writer thread per open trace writes the queued lines. When the pool is
// empty the line is lost and one "*** Dropped Entry ***" marker says so.
// A thread that registers itself (ThreadScope) gets a crash report written
// into the trace from the fault handler. Print may be called from any
// thread; Open and Close from the trace's owner.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/virtual_memory.h"

namespace vemo::component {

// The local time as trace lines begin: "2005/11/30 14:05:09.123".
class CTimeStamp {
public:
    const char* Text();

private:
    char text_[40] = {};
};

// A block of memory that ends exactly where an inaccessible page begins,
// so a write past its end faults instead of corrupting what follows.
class CGuardedBuffer {
public:
    char* Allocate(std::size_t size);
    void Free();

private:
    platform::VirtualMemory memory_;
};

// Formats into a guarded buffer under a mutex that a caller waits for at
// most 100 ms; the result is cut to the buffer, never written past it.
class CSafePrintBuffer {
public:
    bool Open(std::size_t size);
    bool Format(char* destination, std::size_t room, const char* format, va_list arguments);
    void Close();

private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    // The buffer's owner: `busy` under `mutex_`, waited for up to 100 ms.
    std::mutex mutex_;
    std::condition_variable released_;
    bool busy_ = false;
    CGuardedBuffer guarded_;
};

// Blocks of one size handed out and queued first in, first out, with one
// spare block kept for the drop marker. No allocation after Init.
class CBlockPool {
public:
    void Init(std::size_t blockSize, std::size_t count);
    char* AllocBlock();
    void FreeBlock(char* block);
    void Queue(char* block);
    void QueueSpare(const char* text, std::size_t length);
    char* PopQueued();
    // Puts every queued block back on the free side (a reopened trace).
    void Reclaim();

    std::uint32_t minimumFree() const { return minimumFree_; }
    std::uint32_t maximumQueued() const { return maximumQueued_; }
    void resetFigures();
    std::size_t blockSize() const { return blockSize_; }
    bool ready() const { return blockSize_ != 0; }

private:
    // A fixed ring of block pointers.
    struct Ring {
        std::vector<char*> slots;
        std::size_t head = 0;
        std::size_t count = 0;
        void push(char* block) { slots[(head + count++) % slots.size()] = block; }
        char* pop()
        {
            if (count == 0) {
                return nullptr;
            }
            char* block = slots[head];
            head = (head + 1) % slots.size();
            --count;
            return block;
        }
    };

    std::mutex freeLock_;
    Ring free_;
    std::uint32_t minimumFree_ = 2147483647;
    std::mutex outputLock_;
    Ring output_;
    std::uint32_t maximumQueued_ = 0;
    std::size_t blockSize_ = 0;
    std::vector<char> heap_;
    char* spare_ = nullptr;
    char* spareAvailable_ = nullptr;
};

class CTraceLog {
public:
    static constexpr std::size_t kLineSize = 128;
    static constexpr std::size_t kPoolBlocks = 500;

    CTraceLog();
    ~CTraceLog();
    CTraceLog(const CTraceLog&) = delete;
    CTraceLog& operator=(const CTraceLog&) = delete;

    // Opens `fileName` in the trace folder, created empty.
    void Open(std::string_view fileName);
    bool IsOpen() const { return open_.load(std::memory_order_acquire); }
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void PrintV(const char* format, va_list arguments);
    // Stops the writer once it has written what is queued, writes the
    // pool's figures and closes the file. A second Close does nothing.
    void Close();

    const std::filesystem::path& path() const { return path_; }
    std::uint32_t allocationFailures() const { return allocationFailures_.load(); }
    std::uint32_t safePrintFailures() const { return safePrintFailures_.load(); }

    // Where trace files go: platform::logDirectory(); empty when it cannot be made.
    static std::filesystem::path Directory();
    // prefix + port name + ".dbg", the port name made safe for a file name
    // (no separators, no "..", at most 64 characters).
    static std::string FileName(std::string_view prefix, std::string_view portName);

    // Names the calling thread for crash reports into `trace` while it
    // lives ("Transmit", "Receive", ...).
    class ThreadScope {
    public:
        ThreadScope(CTraceLog& trace, const char* threadName);
        ~ThreadScope();
        ThreadScope(const ThreadScope&) = delete;
        ThreadScope& operator=(const ThreadScope&) = delete;
    };

    // Used by the fault handler only.
    int crashDescriptor() const { return descriptor_.load(std::memory_order_acquire); }
    long utcOffset() const { return utcOffset_; }

private:
    void writerLoop();
    void writeDirect(const char* format, ...) __attribute__((format(printf, 2, 3)));

    std::atomic<bool> open_{false};
    std::shared_mutex openLock_; // Print holds it shared, Open/Close exclusive
    std::atomic<int> descriptor_{-1};
    std::filesystem::path path_;
    long utcOffset_ = 0;
    CSafePrintBuffer printBuffer_;
    CBlockPool pool_;
    std::mutex wakeLock_;
    std::condition_variable wake_;
    bool newEntry_ = false;
    bool stop_ = false;
    std::thread writer_;
    std::atomic<std::uint32_t> allocationFailures_{0};
    std::atomic<std::uint32_t> safePrintFailures_{0};
};

// The process-wide command tag: 1 on the first call, then increasing.
std::uint32_t NextCommandTag();

// The calling thread's time-stamp text, read afresh: the argument of a
// trace line whose format begins with "%s: ".
inline const char* timeStamp()
{
    thread_local CTimeStamp stamp;
    return stamp.Text();
}

} // namespace vemo::component

// A trace line of an object whose trace is its member `trace_`: formatted
// only while the trace is open.
#define COMPONENT_TRACE(...)                                                                                           \
    do {                                                                                                               \
        if (trace_.IsOpen()) {                                                                                         \
            trace_.Print(__VA_ARGS__);                                                                                 \
        }                                                                                                              \
    } while (0)
