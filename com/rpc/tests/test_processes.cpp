/*
 * Starts and talks to the child programs that the cross-process tests need, relays TCP connections
 * to a Unix socket, and wraps a few command and settings helpers. Every spawn copies the variables
 * held in the shared `childEnvironment` map, which is guarded by its mutex, so settings made
 * through `ChildEnvironment` reach only children started afterwards. A child's standard output
 * always comes back on a pipe; its standard input is piped only through `spawnWithInput`.
 * `OtherUserClient` prepares folders that another user can reach and runs a copied client from
 * them. `Relay` forwards loopback TCP connections to a Unix socket on its own thread until it is
 * destroyed.
 */
#include "com/rpc/tests/test_processes.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "com/rpc/runtime.h"
#include "platform/registry/registry_key.h"
#include "platform/socket.h"

extern char** environ;

namespace vemo::com::rpc::test {

// Reads one byte at a time until a newline, which is dropped; on timeout or end of stream the
// partial line gathered so far is returned.
std::string Child::readLine(std::chrono::milliseconds timeout)
{
    std::string line;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        pollfd entry{out, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Waits at least 1 ms, so a remainder such as 0.4 ms, which casts to 0, does not make poll
        // return at once; a timeout or interrupted poll just rechecks the deadline.
        if (::poll(&entry, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) {
            continue;
        }
        char c;
        // A read of 0, meaning the child closed its output, or an error ends the line.
        if (::read(out, &c, 1) != 1) {
            break;
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
    return line;
}

// Blocks until the child exits and closes its output pipe; a signal death maps to 128 plus the
// signal number, so SIGKILL (9) gives 137.
int Child::wait()
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {

// Variables added to every later child, after the caller's own list; all access goes through the
// lock above.
std::mutex childEnvironmentLock;
std::map<std::string, std::string> childEnvironment;

} // namespace

void ChildEnvironment::set(const std::string& name, const std::string& value)
{
    std::lock_guard guard(childEnvironmentLock);
    childEnvironment[name] = value;
}

void ChildEnvironment::erase(const std::string& name)
{
    std::lock_guard guard(childEnvironmentLock);
    childEnvironment.erase(name);
}

void ChildEnvironment::clear()
{
    std::lock_guard guard(childEnvironmentLock);
    childEnvironment.clear();
}

// DISPLAY and WAYLAND_DISPLAY are set empty, not removed; they are placed ahead of the inherited
// entries in the child's environment.
void ChildEnvironment::serverRoad(const std::string& timeScale, const std::filesystem::path& logs)
{
    std::lock_guard guard(childEnvironmentLock);
    childEnvironment["VEMO_TIME_SCALE"] = timeScale;
    childEnvironment["VEMO_LOG_DIR"] = logs.string();
    childEnvironment["DISPLAY"] = "";
    childEnvironment["WAYLAND_DISPLAY"] = "";
}

namespace {

// Copies the strings so the `char*` arrays point at storage that stays alive through fork and
// exec.
Child spawnChild(const std::vector<std::string>& arguments, std::optional<uid_t> uid, std::vector<gid_t> groups,
    std::vector<std::string> environment, bool withInput)
{
    {
        std::lock_guard guard(childEnvironmentLock);
        for (const auto& [name, value] : childEnvironment) {
            environment.push_back(name + "=" + value);
        }
    }
    std::vector<char*> argv;
    std::vector<std::string> texts = arguments;
    for (auto& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envTexts = environment;
    std::vector<char*> envp;
    for (auto& text : envTexts) {
        envp.push_back(text.data());
    }
    // Both pipes are close-on-exec so stray ends do not reach the program; the copies made by dup2
    // onto 0 and 1 lose that flag and survive exec.
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        return Child{};
    }
    int input[2] = {-1, -1};
    if (withInput && ::pipe2(input, O_CLOEXEC) != 0) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        return Child{};
    }
    Child child;
    child.pid = ::fork();
    // Child side: redirect, optionally change identity, then exec.
    if (child.pid == 0) {
        ::dup2(pipe[1], 1);
        if (withInput) {
            ::dup2(input[0], 0);
        }
        if (uid) {
            // Groups must be set before setuid, which takes away the right to change them; the
            // group id reuses the uid number, and any failure exits with 125.
            if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0) {
                ::_exit(125);
            }
        }
        // Inherited variables are appended after the extra ones, then the null terminator; with no
        // extras the environment is inherited unchanged. A failed exec exits with 127.
        if (!envp.empty()) {
            for (char** item = environ; *item != nullptr; ++item) {
                envp.push_back(*item);
            }
            envp.push_back(nullptr);
            ::execve(argv[0], argv.data(), envp.data());
        } else {
            ::execv(argv[0], argv.data());
        }
        ::_exit(127);
    }
    ::close(pipe[1]);
    // The parent closed its write end, so reading sees end of stream once the child and its
    // descendants have closed theirs.
    child.out = pipe[0];
    if (withInput) {
        ::close(input[0]);
        child.in = input[1];
    }
    return child;
}

} // namespace

Child spawn(const std::vector<std::string>& arguments, std::optional<uid_t> uid, std::vector<gid_t> groups,
    std::vector<std::string> environment)
{
    return spawnChild(arguments, uid, std::move(groups), std::move(environment), false);
}

Child spawnWithInput(const std::vector<std::string>& arguments, std::vector<std::string> environment)
{
    return spawnChild(arguments, std::nullopt, {}, std::move(environment), true);
}

// Appends the newline and loops over partial writes, retrying on EINTR; false when there is no
// input pipe or a write returns 0 or fails.
bool Child::writeLine(const std::string& line)
{
    if (in < 0) {
        return false;
    }
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(in, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Gives the child end of file on its input; setting -1 makes a second call do nothing.
void Child::closeInput()
{
    if (in >= 0) {
        ::close(in);
        in = -1;
    }
}

namespace {

// Whether every folder from the root down to `path` lets other users through.
bool reachableByOthers(const std::filesystem::path& path)
{
    // Checks the others-execute bit on each folder upward, for example `/tmp/vemo-rpc-open-x`,
    // then `/tmp`, then `/`; the root check is needed because the parent of `/` is `/` again.
    for (std::filesystem::path at = path; !at.empty(); at = at.parent_path()) {
        struct stat info { };
        if (::stat(at.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
            return false;
        }
        if (at == at.root_path()) {
            break;
        }
    }
    return true;
}

std::filesystem::path temporaryFolder(const char* prefix)
{
    // mkdtemp fills in the `XXXXXX` in place and creates the folder as 0700; the chmod to 0755
    // lets other users traverse it.
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    ::chmod(pattern.c_str(), 0755);
    return pattern;
}

} // namespace

// Needs root; each failure sets `why_` and returns early. The socket is hard-linked into the open
// folder, which fails if it lies on another filesystem, so the other user reaches it through
// folders that are all traversable.
OtherUserClient::OtherUserClient(const std::filesystem::path& program, const std::filesystem::path& libraryFolder,
    const std::filesystem::path& socket)
{
    namespace fs = std::filesystem;
    if (::geteuid() != 0) {
        why_ = "starting a client as another user needs root";
        return;
    }
    open_ = temporaryFolder("vemo-rpc-open");
    home_ = temporaryFolder("vemo-rpc-other");
    if (open_.empty() || home_.empty() || !reachableByOthers(open_)) {
        why_ = "the temporary folder " + fs::temp_directory_path().string() + " is not open to other users (TMPDIR)";
        return;
    }
    std::error_code error;
    socket_ = open_ / "server.sock";
    program_ = open_ / program.filename();
    fs::create_directories(open_ / "lib", error);
    ::chmod((open_ / "lib").c_str(), 0755);
    if (::link(socket.c_str(), socket_.c_str()) != 0 || !fs::copy_file(program, program_, error)) {
        why_ = "cannot place the client and a link to " + socket.string() + " in " + open_.string();
        return;
    }
    for (const auto& library : fs::directory_iterator(libraryFolder, error)) {
        // Any name containing `.so` is copied, including versioned names such as `libx.so.1`; copy
        // errors are ignored.
        if (library.path().string().find(".so") != std::string::npos) {
            fs::copy_file(library.path(), open_ / "lib" / library.path().filename(), error);
        }
    }
    for (const char* sub : {"store", "run"}) {
        fs::create_directories(home_ / sub, error);
        if (::chown((home_ / sub).c_str(), kUser, kUser) != 0) {
            why_ = "cannot hand " + (home_ / sub).string() + " to user 65534";
            return;
        }
    }
}

// Removes both folders with the copied program, libraries and socket link; errors are ignored.
OtherUserClient::~OtherUserClient()
{
    std::error_code ignored;
    for (const auto& folder : {open_, home_}) {
        if (!folder.empty()) {
            std::filesystem::remove_all(folder, ignored);
        }
    }
}

// Runs the copied program as `kUser` with group list {0}, its registry and runtime folders under
// the private home, and the copied libraries on the loader path.
Child OtherUserClient::spawn(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> command{program_.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return test::spawn(command, kUser, {0},
        {"VEMO_REGISTRY_DIR=" + (home_ / "store").string(), "VEMO_RUNTIME_DIR=" + (home_ / "run").string(),
            "LD_LIBRARY_PATH=" + (open_ / "lib").string()});
}

// Binding port 0 on loopback lets the kernel pick a free port, which getsockname then reads back
// into `port_`.
Relay::Relay(std::filesystem::path target)
    : target_(std::move(target))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::pipe2(stop_, O_CLOEXEC);
    thread_ = std::thread([this] { run(); });
}

// The byte on the stop pipe wakes the poll in `run`; the join must come before closing descriptors
// the thread still uses.
Relay::~Relay()
{
    [[maybe_unused]] auto written = ::write(stop_[1], "x", 1);
    thread_.join();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
}

void Relay::run()
{
    std::vector<std::pair<int, int>> pairs;
    for (;;) {
        // Closed pairs are removed first so that pair i matches poll entries 2+2i and 3+2i;
        // entries 0 and 1 are the stop pipe and the listener.
        std::erase_if(pairs, [](const auto& pair) { return pair.first < 0; });
        std::vector<pollfd> entries{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (auto [a, b] : pairs) {
            entries.push_back({a, POLLIN, 0});
            entries.push_back({b, POLLIN, 0});
        }
        // A poll error or any event on the stop pipe ends the loop.
        if (::poll(entries.data(), entries.size(), -1) <= 0 || entries[0].revents != 0) {
            break;
        }
        if (entries[1].revents != 0) {
            // A pair is kept only if both the accept and the new connection to the target succeed.
            const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            auto target = platform::connectUnixSocket(target_);
            if (accepted >= 0 && target) {
                const int fd = target->release();
                ::fcntl(fd, F_SETFL, 0); // blocking, like the accepted side
                pairs.emplace_back(accepted, fd);
            }
        }
        // Only the pairs the poll looked at; one accepted just now waits for the next.
        for (std::size_t i = 0; i < (entries.size() - 2) / 2; ++i) {
            for (int side = 0; side < 2 && pairs[i].first >= 0; ++side) {
                if (entries[2 + i * 2 + side].revents == 0) {
                    continue;
                }
                const int from = side == 0 ? pairs[i].first : pairs[i].second;
                const int to = side == 0 ? pairs[i].second : pairs[i].first;
                char buffer[65536];
                // Forwards up to 64 KiB per event; MSG_NOSIGNAL keeps a closed peer from raising
                // SIGPIPE.
                const ssize_t got = ::read(from, buffer, sizeof buffer);
                if (got > 0) {
                    ::send(to, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL);
                } else {
                    // Either end closed: the forward ends, as ssh's does.
                    ::close(pairs[i].first);
                    ::close(pairs[i].second);
                    // Marked -1 so the next round's `erase_if` drops it and the inner loop skips
                    // its other side.
                    pairs[i] = {-1, -1};
                    break;
                }
            }
        }
    }
    // Pairs still open when stopped are closed here.
    for (auto [a, b] : pairs) {
        ::close(a);
        ::close(b);
    }
}

// True only if the settings key under the local-machine root is created or opened and the DWORD is
// written.
bool setRemoteCallSetting(const char* name, unsigned value)
{
    platform::UniqueHKey key;
    return RegCreateKeyEx(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
               nullptr, key.put(), nullptr)
        == ERROR_SUCCESS
        && platform::regSetDword(key.get(), name, value) == ERROR_SUCCESS;
}

// Standard error is merged into the output; a nonzero result prefixes the raw pclose wait status,
// so an exit code of 1 shows as `exit 256`.
std::string runCommand(const std::string& command)
{
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return "popen failed";
    }
    std::string output;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        output.append(chunk, got);
    }
    const int status = ::pclose(pipe);
    return status == 0 ? output : "exit " + std::to_string(status) + ": " + output;
}

// Polls `server --status` every 20 ms until whether it exits with 0 matches `answers`; it checks
// at least once and gives false once the deadline has passed.
bool awaitServerStatus(const std::string& server, bool answers, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while ((spawn({server, "--status"}).wait() == 0) != answers) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Sets both bounds to 30000; the second is written only if the first succeeds.
bool keepRemoteCallBounds()
{
    return setRemoteCallSetting("ServerStartTimeout", 30000) && setRemoteCallSetting("PeerTimeout", 30000);
}

} // namespace vemo::com::rpc::test
