/*
 * Implements the trace file's parts and joins them into one path. PrintV formats each line through
 * one guarded scratch buffer into a block from a fixed pool and queues it. A writer thread started
 * by Open drains the queue and writes each batch to the file. Print holds the open lock shared
 * while Open and Close hold it exclusively, so Close cannot tear down the pool or descriptor under
 * a printing thread. The first Open makes the pool and scratch buffer and later Opens reuse them,
 * and Close joins the writer before appending the pool's figures and closing the file.
 */
#include "component/CTraceLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "component/crash_report.h"
#include "platform/folders.h"

namespace vemo::component {

// ---------------------------------------------------------------- stamp

const char* CTimeStamp::Text()
{
    // The real-time clock gives the milliseconds: a tv_nsec of 123456789 prints as "123".
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    std::snprintf(text_, sizeof text_, "%04d/%02d/%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
    // The text lives in this object, so the pointer stays valid until the next Text call on it.
    return text_;
}

// ------------------------------------------------------- guarded buffer

char* CGuardedBuffer::Allocate(std::size_t size)
{
    // Any earlier block is given up first, so each Allocate replaces the last one.
    Free();
    const std::size_t page = platform::VirtualMemory::pageSize();
    if (page == 0 || size == 0) {
        return nullptr;
    }
    // Rounds up to whole pages: with 4096-byte pages, 128 bytes take one data page and 5000 take
    // two.
    const std::size_t dataPages = (size + page - 1) / page;
    auto memory = platform::VirtualMemory::reserve((dataPages + 1) * page);
    if (!memory.ok() || !memory->commit(0, dataPages * page).ok()) {
        return nullptr;
    }
    // The block is placed so its last byte is the last committed byte: with 4096-byte pages and
    // size 128, it starts 3968 bytes into the reservation.
    memory_ = std::move(*memory);
    // The page after the data pages stays reserved only: touching it faults.
    return reinterpret_cast<char*>(memory_.base()) + dataPages * page - size;
}

void CGuardedBuffer::Free()
{
    memory_ = platform::VirtualMemory();
}

// --------------------------------------------------- safe print buffer

bool CSafePrintBuffer::Open(std::size_t size)
{
    buffer_ = guarded_.Allocate(size);
    // On failure buffer_ stays null and size_ zero, and Format then refuses every call.
    size_ = buffer_ != nullptr ? size : 0;
    return buffer_ != nullptr;
}

bool CSafePrintBuffer::Format(char* destination, std::size_t room, const char* format, va_list arguments)
{
    // A room of zero would leave no byte for the terminator.
    if (destination == nullptr || format == nullptr || room == 0) {
        return false;
    }
    {
        std::unique_lock guard(mutex_);
        // Waits at most 100 ms for another formatter; a caller that times out gets false, and
        // PrintV counts that as a safe-print failure.
        if (buffer_ == nullptr
            || !released_.wait_for(guard, std::chrono::milliseconds(100), [this] { return !busy_; })) {
            return false;
        }
        // busy_ is set under the mutex but formatting runs outside it, so Close, which waits for
        // busy_ to clear, cannot free the buffer mid-format.
        busy_ = true;
    }
    const int wanted = std::vsnprintf(buffer_, size_, format, arguments);
    bool done = false;
    if (wanted >= 0) {
        // vsnprintf stops at the buffer's end: a longer line is cut.
        const std::size_t length = std::min({static_cast<std::size_t>(wanted), size_ - 1, room - 1});
        std::memcpy(destination, buffer_, length);
        destination[length] = '\0';
        done = true;
    }
    {
        std::lock_guard guard(mutex_);
        busy_ = false;
    }
    released_.notify_one();
    return done;
}

void CSafePrintBuffer::Close()
{
    std::unique_lock guard(mutex_);
    // Unlike Format, Close waits without a bound for the current formatter.
    released_.wait(guard, [this] { return !busy_; });
    buffer_ = nullptr;
    size_ = 0;
    guarded_.Free();
}

// ------------------------------------------------------------ block pool

void CBlockPool::Init(std::size_t blockSize, std::size_t count)
{
    // Both locks are held together so no allocator or queuer sees a half-built pool.
    std::scoped_lock guard(freeLock_, outputLock_);
    blockSize_ = blockSize;
    // count + 1 blocks: the last one is the spare, which never enters the free ring.
    heap_.assign(blockSize * (count + 1), 0);
    free_.slots.assign(count + 1, nullptr);
    free_.head = 0;
    free_.count = 0;
    // The output ring also has count + 1 slots, room for every block plus the spare at once.
    output_.slots.assign(count + 1, nullptr);
    output_.head = 0;
    output_.count = 0;
    for (std::size_t i = 0; i < count; ++i) {
        free_.push(heap_.data() + i * blockSize);
    }
    // A non-null spareAvailable_ means the spare may be taken; QueueSpare clears it and FreeBlock
    // restores it.
    spare_ = heap_.data() + count * blockSize;
    spareAvailable_ = spare_;
    // The largest signed 32-bit value, so the first AllocBlock records the real minimum.
    minimumFree_ = 2147483647;
    maximumQueued_ = 0;
}

char* CBlockPool::AllocBlock()
{
    std::lock_guard guard(freeLock_);
    char* block = free_.pop();
    // Lowest free count seen after an allocation: 500 blocks with at most 30 in use at once leave
    // 470.
    minimumFree_ = std::min<std::uint32_t>(minimumFree_, static_cast<std::uint32_t>(free_.count));
    return block;
}

void CBlockPool::FreeBlock(char* block)
{
    std::lock_guard guard(freeLock_);
    // The spare is recognized by its address and goes back to its own slot, keeping it for the
    // drop marker only.
    if (block == spare_) {
        spareAvailable_ = spare_;
    } else {
        free_.push(block);
    }
}

void CBlockPool::Queue(char* block)
{
    std::lock_guard guard(outputLock_);
    output_.push(block);
    maximumQueued_ = std::max<std::uint32_t>(maximumQueued_, static_cast<std::uint32_t>(output_.count));
}

void CBlockPool::QueueSpare(const char* text, std::size_t length)
{
    // The spare is taken under the free lock and queued under the output
    // lock; the two are never held together.
    char* spare = nullptr;
    {
        std::lock_guard guard(freeLock_);
        spare = std::exchange(spareAvailable_, nullptr);
    }
    // The spare is already queued: further drops add no marker until the writer frees it, so a run
    // of lost lines yields one marker.
    if (spare == nullptr) {
        return;
    }
    // At most one block is copied and its last byte is forced to a terminator.
    std::memcpy(spare, text, std::min(blockSize_, length));
    spare[blockSize_ - 1] = '\0';
    std::lock_guard guard(outputLock_);
    output_.push(spare);
}

char* CBlockPool::PopQueued()
{
    std::lock_guard guard(outputLock_);
    // Null once nothing is queued, which ends the loops in Reclaim and the writer.
    return output_.pop();
}

void CBlockPool::Reclaim()
{
    // Lines left queued are discarded unwritten, the spare among them.
    while (char* block = PopQueued()) {
        FreeBlock(block);
    }
}

void CBlockPool::resetFigures()
{
    {
        std::lock_guard guard(freeLock_);
        // Each figure is reset under the lock its updater uses.
        minimumFree_ = 2147483647;
    }
    std::lock_guard guard(outputLock_);
    maximumQueued_ = 0;
}

// ------------------------------------------------------------- trace log

CTraceLog::CTraceLog() = default;

CTraceLog::~CTraceLog()
{
    // Close joins the writer; a std::thread still joinable when destroyed terminates the program.
    Close();
}

std::filesystem::path CTraceLog::Directory()
{
    // One rule for every log and trace of the suite.
    auto folder = platform::logDirectory();
    // An empty path makes Open skip the file.
    return folder.ok() ? *folder : std::filesystem::path();
}

std::string CTraceLog::FileName(std::string_view prefix, std::string_view portName)
{
    std::string safe;
    // Only the first 64 characters count, and any other character becomes '_': "COM5" stays, "a/b"
    // gives "a_b", "x..y" gives "x._y".
    for (const char c : portName.substr(0, 64)) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'
            || c == '-' || c == '.';
        // A dot after a dot would make "..": keep one.
        safe += plain && !(c == '.' && !safe.empty() && safe.back() == '.') ? c : '_';
    }
    // FileName("PortTrace_", "COM5") gives "PortTrace_COM5.dbg".
    return std::string(prefix) + safe + ".dbg";
}

void CTraceLog::Open(std::string_view fileName)
{
    std::unique_lock exclusive(openLock_);
    // A trace whose file failed to open still has its writer running, so it too must be closed
    // before it can be opened again.
    if (open_.load() || writer_.joinable()) {
        return;
    }
    const std::filesystem::path folder = Directory();
    int descriptor = -1;
    // A name with a slash is refused, so the file lands directly in the trace folder; O_NOFOLLOW
    // makes open fail when the name is a symbolic link, and descriptor then stays -1.
    if (!folder.empty() && fileName.find('/') == std::string_view::npos) {
        path_ = folder / std::string(fileName);
        // Traces may hold phone data: private to the user.
        descriptor = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    // Later Opens reuse the pool, taking back lines left queued and restarting its figures.
    if (!pool_.ready()) {
        printBuffer_.Open(kLineSize);
        pool_.Init(kLineSize, kPoolBlocks);
    } else {
        pool_.Reclaim();
        pool_.resetFigures();
    }
    time_t now = ::time(nullptr);
    tm local{};
    ::localtime_r(&now, &local);
    // The local offset from UTC in seconds at open, 3600 for an hour east; the crash report uses
    // it for its time stamps.
    utcOffset_ = local.tm_gmtoff;
    allocationFailures_ = 0;
    safePrintFailures_ = 0;
    {
        // Reset under the wake lock before the writer starts, so a stop_ left by the last Close
        // does not end the new writer at once.
        std::lock_guard guard(wakeLock_);
        newEntry_ = false;
        stop_ = false;
    }
    // Published before the writer starts, so its first batch sees it.
    descriptor_.store(descriptor, std::memory_order_release);
    writer_ = std::thread([this] { writerLoop(); });
    // Without a file the writer still runs but open_ stays false, so Print drops every line.
    if (descriptor >= 0) {
        // The fault handlers are installed on the first trace that opens a file.
        installCrashReport();
        open_.store(true, std::memory_order_release);
    }
}

void CTraceLog::Print(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    PrintV(format, arguments);
    va_end(arguments);
}

void CTraceLog::PrintV(const char* format, va_list arguments)
{
    // A cheap unlocked check, repeated under the shared lock because Close may have cleared open_
    // in between.
    if (!open_.load(std::memory_order_acquire)) {
        return;
    }
    std::shared_lock shared(openLock_);
    if (!open_.load(std::memory_order_relaxed)) {
        return;
    }
    char* block = pool_.AllocBlock();
    if (block == nullptr) {
        allocationFailures_.fetch_add(1, std::memory_order_relaxed);
        static constexpr char kDropped[] = "*** Dropped Entry ***\n";
        pool_.QueueSpare(kDropped, sizeof kDropped);
        return;
    }
    // On failure, a busy buffer for 100 ms or a vsnprintf error, the block goes back unqueued.
    if (!printBuffer_.Format(block, pool_.blockSize(), format, arguments)) {
        pool_.FreeBlock(block);
        safePrintFailures_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Queued before the flag is set, so the writer it wakes finds the block.
    pool_.Queue(block);
    {
        std::lock_guard guard(wakeLock_);
        // Set under wakeLock_ so the writer cannot miss it between its check and its sleep.
        newEntry_ = true;
    }
    wake_.notify_one();
}

void CTraceLog::writerLoop()
{
    // Lines are gathered and written in one call per wake; the file is
    // complete after every batch.
    std::vector<char> batch;
    // 500 × 128 = 64000 bytes reserved once, the size of the pool's blocks.
    batch.reserve(kPoolBlocks * kLineSize);
    for (;;) {
        bool stopping = false;
        {
            std::unique_lock guard(wakeLock_);
            // newEntry_ is cleared before draining, so a Print during the drain causes another
            // pass.
            wake_.wait(guard, [this] { return newEntry_ || stop_; });
            newEntry_ = false;
            // stop_ is only noted here; the drain and write below still run, so lines queued
            // before Close reach the file.
            stopping = stop_;
        }
        batch.clear();
        while (char* block = pool_.PopQueued()) {
            const std::size_t length = ::strnlen(block, kLineSize);
            batch.insert(batch.end(), block, block + length);
            // Each block returns to the pool as soon as it is copied, before the write, so a slow
            // write does not keep tracers short of blocks.
            pool_.FreeBlock(block);
        }
        const int descriptor = descriptor_.load(std::memory_order_acquire);
        std::size_t done = 0;
        while (descriptor >= 0 && done < batch.size()) {
            // Partial writes continue from where they stopped and EINTR retries; any other error
            // or a zero write drops the rest of the batch.
            const ssize_t written = ::write(descriptor, batch.data() + done, batch.size() - done);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                break;
            }
            done += static_cast<std::size_t>(written);
        }
        if (stopping) {
            return;
        }
    }
}

// Writes straight to the descriptor, bypassing pool and writer; Close calls it only after the
// writer has joined.
void CTraceLog::writeDirect(const char* format, ...)
{
    char line[kLineSize];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // Nothing is written for an empty or failed format, and longer output is cut to 127 bytes.
    if (length > 0) {
        [[maybe_unused]] const ssize_t written = ::write(descriptor_.load(), line,
            std::min<std::size_t>(static_cast<std::size_t>(length), sizeof line - 1));
    }
}

void CTraceLog::Close()
{
    std::unique_lock exclusive(openLock_);
    // wasOpen is true only when a file had been opened, the one case that gets the figures.
    const bool wasOpen = open_.exchange(false);
    if (writer_.joinable()) {
        {
            std::lock_guard guard(wakeLock_);
            stop_ = true;
        }
        wake_.notify_one();
        // The join waits for the writer's final drain, so the figures follow every queued line.
        writer_.join();
    }
    const int descriptor = descriptor_.load();
    if (descriptor < 0) {
        return;
    }
    if (wasOpen) {
        CTimeStamp stamp;
        writeDirect("%s: Min allocation pool : %d\n", stamp.Text(), static_cast<int>(pool_.minimumFree()));
        writeDirect("%s: Max entries used    : %d\n", stamp.Text(), static_cast<int>(pool_.maximumQueued()));
        writeDirect("%s: Allocation failures : %d\n", stamp.Text(), static_cast<int>(allocationFailures_.load()));
        writeDirect("%s: Safe print failures : %d\n", stamp.Text(), static_cast<int>(safePrintFailures_.load()));
    }
    // -1 is published before the close, so a crash report that reads crashDescriptor afterwards
    // writes nothing.
    descriptor_.store(-1, std::memory_order_release);
    ::close(descriptor);
}

std::uint32_t NextCommandTag()
{
    static std::atomic<std::uint32_t> counter{0};
    // The first call returns 1 and every call a distinct value until the counter wraps.
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace vemo::component
