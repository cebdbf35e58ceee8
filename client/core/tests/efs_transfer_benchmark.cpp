// A 4 MiB file written to and read from the simulated phone's EFS over a
// pseudo-terminal through the command object (Diag_FTM on its COM port),
// against, in the same run: the same EFS2 exchanges framed and written by
// hand on the line (the protocol's own ceiling: one request, one reply), and
// a bulk stream of 4 MiB through a pseudo-terminal (what the line moves when
// nobody waits for an answer).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "client/core/Diag_FTM.h"
#include "ahdlc/ahdlc.h"
#include "platform/registry/registry_store.h"
#include "platform/serial/pseudo_terminal.h"
#include "platform/serial/serial_device.h"
#include "sim/simulated_phone.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// 4u << 20 is 4,194,304 bytes, the size of every transfer in each benchmark, so each iteration
// reports this many bytes.
constexpr std::size_t kFileSize = 4u << 20;
// Timeout handed to every write and read on a line; a read that returns nothing within it ends the
// exchange as a failure.
constexpr std::chrono::milliseconds kWait(2000);

// The settings store, runtime folder and local files of the run, in a
// private temporary folder.
const std::filesystem::path& workFolder()
{
    // The lambda runs once per process on first call, so the environment variable, the settings
    // store and the source file are set up before any phone starts and are shared by all
    // benchmarks.
    static const std::filesystem::path folder = [] {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather
        // than a string literal.
        char pattern[] = "/tmp/vemo-efs-benchmark-XXXXXX";
        std::filesystem::path made = mkdtemp(pattern);
        // The last argument 1 replaces any value already in the environment, so the run never uses
        // an inherited runtime folder.
        setenv("VEMO_RUNTIME_DIR", (made / "run").c_str(), 1);
        // The run's own settings store, kept until the process ends.
        static vemo::platform::ScopedRegistryStore store(
            vemo::platform::StoreLocation{made / "registry", made / "run"});
        std::filesystem::create_directories(made / "registry");
        std::filesystem::create_directories(made / "run");
        Bytes content(kFileSize);
        for (std::size_t i = 0; i < content.size(); ++i) {
            // Byte i is (i * 31 + i / 4093) mod 256: i = 1 gives 31 and i = 9 gives 279 mod 256 =
            // 23; the i / 4093 term shifts the pattern every 4093 bytes, so it does not simply
            // repeat every 256 bytes.
            content[i] = static_cast<std::uint8_t>(i * 31 + i / 4093);
        }
        // The temporary stream is flushed and closed at the end of this statement, before the
        // folder path is returned.
        std::ofstream(made / "source", std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        return made;
    }();
    return folder;
}

// Returns null after marking the benchmark skipped, so every caller must return at once;
// registerPort is true for the runs that reach the phone by port number and false for those that
// open its device path directly.
std::unique_ptr<vemo::sim::SimulatedPhone> startPhone(benchmark::State& state, bool registerPort)
{
    // Called only for its side effects: the folder, environment and store must exist before the
    // phone starts.
    workFolder();
    vemo::sim::SimulatedPhoneOptions options;
    options.registerPort = registerPort;
    options.control = false;
    auto phone = vemo::sim::SimulatedPhone::start(std::move(options));
    if (!phone) {
        state.SkipWithError(phone.error().message().c_str());
        return nullptr;
    }
    return std::move(*phone);
}

void putFileOnPhone(vemo::sim::SimulatedPhone& phone)
{
    std::ifstream file(workFolder() / "source", std::ios::binary);
    const Bytes content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The file is placed straight into the simulated EFS, so the read benchmarks do not depend on
    // a write succeeding first.
    phone.engine().withPhone([&](vemo::sim::PhoneState& s) { s.efs.putFile("/bench", content); });
}

void BM_LibraryEfsWrite(benchmark::State& state)
{
    const auto phone = startPhone(state, true);
    if (!phone) {
        return;
    }
    Diag_FTM diag(phone->portNumber());
    const std::string source = (workFolder() / "source").string();
    // Each iteration is one complete 4 MiB transfer through the command object, overwriting the
    // same phone file each time.
    for (auto _ : state) {
        if (!diag.EFS2_DIAG_WRITE_FILE("/bench", source.c_str())) {
            state.SkipWithError("the write failed");
            break;
        }
    }
    // iterations() counts only completed loop passes, so a pass cut short by a failure adds no
    // bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_LibraryEfsWrite)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LibraryEfsRead(benchmark::State& state)
{
    const auto phone = startPhone(state, true);
    if (!phone) {
        return;
    }
    putFileOnPhone(*phone);
    Diag_FTM diag(phone->portNumber());
    const std::string local = (workFolder() / "read").string();
    for (auto _ : state) {
        if (!diag.EFS2_DIAG_READ_FILE(local.c_str(), "/bench")) {
            state.SkipWithError("the read failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_LibraryEfsRead)->UseRealTime()->Unit(benchmark::kMillisecond);

// One EFS2 exchange written and read by hand: the request framed, the reply
// read up to its closing flag and decoded.
class RawLine {
public:
    explicit RawLine(const std::string& path)
    {
        // Short-circuits, so the line is configured only when it opened; a failed RawLine makes
        // the raw benchmarks skip rather than exchange.
        ok_ = host_.open(path).ok() && host_.configure(vemo::platform::LineSettings{}).ok();
    }
    bool ok() const { return ok_; }
    std::optional<Bytes> exchange(const Bytes& request)
    {
        // The buffer is first grown to the largest possible frame, then shrunk to the length the
        // encoder reports, so no separate frame allocation is needed per call.
        frame_.resize(vemo::ahdlc::kMaxFrame);
        frame_.resize(*vemo::ahdlc::encodeFrame(request, false, frame_));
        if (!host_.writeAll(frame_, kWait).ok()) {
            return std::nullopt;
        }
        reply_.clear();
        std::uint8_t buffer[4096];
        // Reads until the last byte received is the closing flag; one read may bring part of a
        // frame, so chunks are appended, and a timed-out read with zero bytes fails the exchange.
        while (reply_.empty() || reply_.back() != vemo::ahdlc::kFlag) {
            const auto result = host_.read(buffer, kWait);
            if (!result.ok() || result.count == 0) {
                return std::nullopt;
            }
            reply_.insert(reply_.end(), buffer, buffer + result.count);
        }
        std::size_t size = 0;
        // Decoding happens inside reply_ and sets size to the payload length, so the payload is
        // the first size bytes of the buffer.
        if (vemo::ahdlc::decodeFrame(reply_, size) != vemo::ahdlc::DecodeStatus::Ok) {
            return std::nullopt;
        }
        return Bytes(reply_.begin(), reply_.begin() + static_cast<std::ptrdiff_t>(size));
    }

private:
    vemo::platform::SerialDevice host_;
    // frame_ and reply_ persist between exchanges so thousands of calls per iteration reuse their
    // storage.
    Bytes frame_;
    Bytes reply_;
    bool ok_ = false;
};

Bytes efsRequest(std::uint16_t command, std::initializer_list<std::uint32_t> fields, const Bytes& tail = {})
{
    // Four header bytes, then each field as four little-endian bytes, then the tail; for example,
    // field 0x241 adds 41 02 00 00, and only the low byte of command is kept.
    Bytes request{75, 19, static_cast<std::uint8_t>(command), 0};
    for (const std::uint32_t field : fields) {
        for (int i = 0; i < 4; ++i) {
            request.push_back(static_cast<std::uint8_t>(field >> (8 * i)));
        }
    }
    request.insert(request.end(), tail.begin(), tail.end());
    return request;
}

std::uint32_t u32At(const Bytes& bytes, std::size_t at)
{
    // Little-endian read of four bytes; callers check the reply length before calling, because at
    // + 3 must be in range.
    return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
}

std::optional<std::uint32_t> rawOpen(RawLine& line, std::uint32_t flags)
{
    // The path travels as a zero-terminated tail; a usable reply has at least 12 bytes, a zero at
    // offset 8 and the handle at offset 4.
    const auto reply = line.exchange(efsRequest(2, {flags, 0x1B6}, {'/', 'b', 'e', 'n', 'c', 'h', 0}));
    if (!reply || reply->size() < 12 || u32At(*reply, 8) != 0) {
        return std::nullopt;
    }
    return u32At(*reply, 4);
}

void BM_RawEfsWrite(benchmark::State& state)
{
    const auto phone = startPhone(state, false);
    if (!phone) {
        return;
    }
    RawLine line(phone->devicePath());
    Bytes block(512, 0x5A);
    for (auto _ : state) {
        // A line that failed to open gives no handle, which fails this pass without any exchange.
        const auto handle = line.ok() ? rawOpen(line, 0x241) : std::nullopt;
        bool written = handle.has_value();
        // 4,194,304 / 512 = 8192 write exchanges per pass, each awaited before the next is sent.
        for (std::uint32_t offset = 0; written && offset < kFileSize; offset += 512) {
            const auto reply = line.exchange(efsRequest(5, {*handle, offset}, block));
            // A write counts only if the reply is at least 20 bytes long and reports all 512 bytes
            // at offset 12.
            written = reply && reply->size() >= 20 && u32At(*reply, 12) == 512;
        }
        // Short-circuit ordering means *handle is dereferenced here only when the open and every
        // write succeeded.
        if (!written || !line.exchange(efsRequest(3, {*handle}))) {
            state.SkipWithError("the raw write failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_RawEfsWrite)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RawEfsRead(benchmark::State& state)
{
    const auto phone = startPhone(state, false);
    if (!phone) {
        return;
    }
    putFileOnPhone(*phone);
    RawLine line(phone->devicePath());
    for (auto _ : state) {
        const auto handle = line.ok() ? rawOpen(line, 0) : std::nullopt;
        bool read = handle.has_value();
        std::uint32_t offset = 0;
        // Reads continue while each reply returns a full 516 bytes: 8128 full reads cover
        // 4,194,048 bytes, and the final read returns 256, which ends the loop with offset at
        // 4,194,304.
        for (std::uint32_t count = 516; read && count == 516; offset += count) {
            const auto reply = line.exchange(efsRequest(4, {*handle, 516, offset}));
            read = reply && reply->size() >= 20;
            count = read ? u32At(*reply, 12) : 0;
        }
        // Checking the offset catches a read that stopped early on a short reply.
        if (!read || offset != kFileSize || !line.exchange(efsRequest(3, {*handle}))) {
            state.SkipWithError("the raw read failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_RawEfsRead)->UseRealTime()->Unit(benchmark::kMillisecond);

// 4 MiB streamed from one end of a pseudo-terminal to the other.
void BM_PtyStream(benchmark::State& state)
{
    auto terminal = vemo::platform::PseudoTerminal::open();
    vemo::platform::SerialDevice host;
    if (!terminal || !host.open(terminal->slavePath()).ok() || !host.configure(vemo::platform::LineSettings{}).ok()) {
        state.SkipWithError("cannot open a terminal");
        return;
    }
    const Bytes chunk(4096, 0x5A);
    std::uint8_t buffer[16384];
    for (auto _ : state) {
        // The writer thread fills the master end in 1024 chunks of 4096 bytes while this thread
        // drains the slave end, so neither side blocks on a full buffer.
        std::thread writer([&] {
            for (std::size_t sent = 0; sent < kFileSize; sent += chunk.size()) {
                if (!terminal->master().writeAll(chunk, kWait).ok()) {
                    return;
                }
            }
        });
        std::size_t received = 0;
        while (received < kFileSize) {
            const auto result = host.read(buffer, kWait);
            if (!result.ok() || result.count == 0) {
                // If the writer stops early, the next read times out with no bytes and the loop
                // ends short of 4 MiB.
                break;
            }
            received += result.count;
        }
        // Joined before checking the count, so the thread never outlives its pass, including when
        // the pass fails.
        writer.join();
        if (received != kFileSize) {
            state.SkipWithError("the stream stalled");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_PtyStream)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
