/*
 * Reads files through raw descriptors closed by a scope guard, and builds each PendingFile on a
 * ReplacingFile it creates lazily. Any failure in a PendingFile is remembered, so a commit after a
 * failed write never puts a partial file in place.
 */
#include "client/server/efs_local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace vemo::client {

namespace {

// Reads until `size` bytes arrive or end of file, retrying reads cut short by a signal. False only
// on a read error; `got` counts the bytes read either way.
bool readUpTo(int fd, unsigned char* into, std::size_t size, std::size_t& got)
{
    got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, into + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Closes its descriptor when it leaves scope, so every early return closes the file; a failed open
// (negative) is left alone.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : fd_(fd)
    {
    }
    ~Descriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

bool readWholeFile(const char* path, std::vector<unsigned char>& data)
{
    if (path == nullptr) {
        return false;
    }
    const Descriptor file(::open(path, O_RDONLY | O_CLOEXEC));
    struct stat info { };
    // Only regular files pass, since st_size gives the length to read only for them.
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    data.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    if (!readUpTo(file.get(), data.data(), data.size(), got)) {
        return false;
    }
    // The file may shrink after fstat: a size of 100 with 60 bytes read leaves 60. Bytes added
    // since fstat are not read.
    data.resize(got);
    return true;
}

bool readFilePrefix(const std::string& path, std::size_t limit, std::vector<unsigned char>& data)
{
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info { };
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    data.resize(limit);
    std::size_t got = 0;
    if (!readUpTo(file.get(), data.data(), limit, got)) {
        return false;
    }
    data.resize(got);
    return true;
}

PendingFile::PendingFile(std::string target)
    : m_target(std::move(target))
{
}

PendingFile::~PendingFile() = default;

bool PendingFile::open()
{
    if (m_file) {
        return true;
    }
    // A failure stays recorded: once set, later writes and commits fail without retrying the
    // create.
    if (m_failed || m_target.empty()) {
        m_failed = true;
        return false;
    }
    auto created = vemo::platform::ReplacingFile::create(m_target, 0600);
    if (!created) {
        m_failed = true;
        return false;
    }
    m_file.emplace(std::move(*created));
    return true;
}

bool PendingFile::write(const void* data, std::size_t size)
{
    if (!open()) {
        return false;
    }
    if (!m_file->write(data, size)) {
        m_failed = true;
        return false;
    }
    return true;
}

bool PendingFile::commit()
{
    // open() is true whenever the file exists, so an earlier failed write is caught only by
    // m_failed.
    if (!open() || m_failed) {
        return false;
    }
    if (!m_file->commit()) {
        m_failed = true;
        return false;
    }
    return true;
}

} // namespace vemo::client
