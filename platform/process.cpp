#include "platform/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

extern char** environ;

namespace vemo::platform {

int currentProcessId()
{
    return static_cast<int>(::getpid());
}

uid_t currentUserId()
{
    return ::geteuid();
}

Status startDetachedProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments)
{
    if (!program.is_absolute()) {
        return systemError(EINVAL, "program path " + program.string() + " is not absolute");
    }
    // Everything the child needs is made before fork: between fork and exec
    // a threaded process may only make async-signal-safe calls.
    std::vector<std::string> texts;
    texts.reserve(arguments.size() + 1);
    texts.push_back(program.string());
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    const std::string path = program.string();
    // A pipe reports a failed exec (its errno) to the starter; a successful
    // exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return lastSystemError("making a pipe to start " + path);
    }
    UniqueFd reportRead(report[0]);
    UniqueFd reportWrite(report[1]);
    const pid_t child = ::fork();
    if (child < 0) {
        return lastSystemError("starting " + path);
    }
    if (child == 0) {
        // The child ends in exec or _exit: no destructor runs here, so its
        // descriptors are closed by hand.
        ::close(report[0]);
        ::setsid();
        // The grandchild runs the program; the child ends at once, so the
        // program is nobody's child but init's.
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            ::_exit(grandchild < 0 ? 1 : 0);
        }
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (null > 2) {
                ::close(null);
            }
        }
        // Only the report pipe survives among the rest; it closes on exec.
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != report[1]) {
                ::close(fd);
            }
        }
        ::execve(path.c_str(), argv.data(), environ);
        const int error = errno;
        [[maybe_unused]] auto written = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    reportWrite.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    int error = 0;
    ssize_t got;
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) { }
    reportRead.reset();
    if (got == static_cast<ssize_t>(sizeof error)) {
        return systemError(error, "starting " + path);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return systemError(ECHILD, "starting " + path);
    }
    return {};
}

} // namespace vemo::platform
