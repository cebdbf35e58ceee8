/*
 * Opens and creates compound files on disk or over a caller's backing, and turns platform failures
 * into StorageError codes. createDocfile and openDocfile get a platform DocumentFile and wrap it
 * in a FileBacking. That backing goes into a Document, together with either the tree read from the
 * file or a fresh empty tree, and the Document is shared through a root OpenStorage. Each later
 * write of a tree runs through FileBacking::store, which asks the file to replace its content and
 * streams the writer's output into it through FileSink. A StorageError raised during that
 * replacement is captured, reported to the platform as a failed status, and rethrown after the
 * platform call returns.
 */
#include "com/storage/docfile.h"

#include <cerrno>
#include <optional>

#include "com/storage/compound_file_reader.h"
#include "com/storage/compound_file_writer.h"
#include "com/storage/storage_error.h"

namespace vemo::storage {

namespace {

// Maps a platform errno to the closest StorageErrc. Any code not listed keeps the caller's
// fallback, which is WriteFault or ReadFault at the call sites here. The platform's message text
// goes into the thrown error either way.
[[noreturn]] void throwFileError(const platform::SystemError& error, StorageErrc otherwise)
{
    StorageErrc code = otherwise;
    switch (error.code) {
    case ENOENT: code = StorageErrc::FileNotFound; break;
    case ENOTDIR: code = StorageErrc::PathNotFound; break;
    case EEXIST: code = StorageErrc::AlreadyExists; break;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: code = StorageErrc::AccessDenied; break;
    case EWOULDBLOCK: code = StorageErrc::ShareViolation; break;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: code = StorageErrc::MediumFull; break;
    case ENOMEM: code = StorageErrc::InsufficientMemory; break;
    default: break;
    }
    throwStorageError(code, error.message());
}

// Feeds the writer's output to the replacement file. The writer's own
// failure (a StorageError) is carried around the platform call, which must
// see a status and clean up its new file.
class FileSink final : public ByteSink {
public:
    explicit FileSink(platform::DocumentWriter& writer)
        : writer_(writer)
    {
    }
    // A failed platform write becomes a StorageError here. The lambda in FileBacking::store
    // catches and records it, so the error never unwinds through the platform's replace call.
    void write(std::span<const std::uint8_t> bytes) override
    {
        if (auto status = writer_.write(bytes); !status) {
            throwFileError(status.error(), StorageErrc::WriteFault);
        }
    }

private:
    platform::DocumentWriter& writer_;
};

class FileBacking final : public Backing {
public:
    FileBacking(platform::DocumentFile file, bool deleteOnRelease)
        : file_(std::move(file))
        , deleteOnRelease_(deleteOnRelease)
    {
    }
    // A scratch file is removed when this backing is destroyed, which happens when the Document
    // that owns it goes away.
    ~FileBacking() override
    {
        if (deleteOnRelease_) {
            file_.remove();
        }
    }

    void store(const StorageContent& root) override
    {
        // Carries the writer's own error across the platform callback, which can only return a
        // status. When set, it is thrown in place of whatever the platform reports.
        std::optional<StorageError> failure;
        auto status = file_.replace([&](platform::DocumentWriter& writer) -> platform::Status {
            try {
                FileSink sink(writer);
                writeCompoundFile(root, sink);
                return {};
            } catch (const StorageError& error) {
                failure = error;
            } catch (const std::bad_alloc&) {
                failure = StorageError(StorageErrc::InsufficientMemory, "not enough memory to write the file");
            }
            // Reached only after one of the two catches, since the try returns on success. A
            // failing status tells the platform the replacement did not complete. Exceptions other
            // than StorageError and bad_alloc are not caught here.
            return platform::systemError(0, failure->what());
        });
        // Checked before the status so the caller sees the writer's own code, for example
        // MediumFull for a stream version 3 cannot hold, rather than the platform's generic
        // failure.
        if (failure) {
            throw *failure;
        }
        if (!status) {
            throwFileError(status.error(), StorageErrc::WriteFault);
        }
    }

    std::string name() const override { return file_.path().string(); }

    platform::DocumentFile& file() { return file_; }

private:
    platform::DocumentFile file_;
    bool deleteOnRelease_;
};

} // namespace

std::shared_ptr<OpenStorage> createDocfile(const std::filesystem::path& path, const DocfileMode& mode,
    bool failIfExists)
{
    auto file = platform::DocumentFile::create(path, mode.lock, failIfExists);
    if (!file) {
        throwFileError(file.error(), StorageErrc::WriteFault);
    }
    // Read before the file moves into the backing. Whether this call made a new file decides both
    // the initial write and the cleanup on failure.
    const bool created = file->created();
    auto backing = std::make_unique<FileBacking>(std::move(*file), mode.deleteOnRelease);
    // Keeps a reference to the backing after ownership moves into the Document, so a failed
    // initial write can still delete the file it just created.
    FileBacking& held = *backing;
    auto content = std::make_shared<StorageContent>();
    // A null written tree means the Document holds nothing yet, so the store below is never
    // skipped as unchanged.
    auto document = std::make_shared<Document>(std::move(backing), nullptr);
    // A new file must hold a compound file from the start; so must a direct
    // one, whose changes are not held back. A transacted create over an
    // existing file keeps that file until the first commit.
    if (created || !mode.open.transacted) {
        try {
            document->store(content);
        } catch (const StorageError&) {
            // Only a file this call created is removed. An existing file is left as the failed
            // replace left it.
            if (created) {
                held.file().remove();
            }
            throw;
        }
    }
    return std::make_shared<OpenStorage>(std::move(document), std::move(content), mode.open);
}

std::shared_ptr<OpenStorage> openDocfile(const std::filesystem::path& path, const DocfileMode& mode)
{
    auto file = platform::DocumentFile::open(path, mode.open.write, mode.lock);
    if (!file) {
        throwFileError(file.error(), StorageErrc::ReadFault);
    }
    // The whole file is read into memory and parsed in one go.
    auto bytes = file->readAll();
    if (!bytes) {
        throwFileError(bytes.error(), StorageErrc::ReadFault);
    }
    auto content = readCompoundFile(*bytes);
    // The parsed tree is given to the Document as what the backing already holds. Because the root
    // starts with that same tree, committing an unchanged root writes nothing.
    auto document = std::make_shared<Document>(std::make_unique<FileBacking>(std::move(*file), mode.deleteOnRelease),
        content);
    return std::make_shared<OpenStorage>(std::move(document), std::move(content), mode.open);
}

std::shared_ptr<OpenStorage> createDocument(std::unique_ptr<Backing> backing, const OpenMode& mode)
{
    auto content = std::make_shared<StorageContent>();
    auto document = std::make_shared<Document>(std::move(backing), nullptr);
    // Writes the empty tree straight away. There is no transacted exception here; a StorageError
    // propagates, and the backing is released along with the Document.
    document->store(content);
    return std::make_shared<OpenStorage>(std::move(document), std::move(content), mode);
}

std::shared_ptr<OpenStorage> openDocument(std::unique_ptr<Backing> backing, std::span<const std::uint8_t> bytes,
    const OpenMode& mode)
{
    auto content = readCompoundFile(bytes);
    // The same pointer goes to the Document as its written tree and to the root as its working
    // tree, so an immediate commit finds nothing to write.
    auto document = std::make_shared<Document>(std::move(backing), content);
    return std::make_shared<OpenStorage>(std::move(document), std::move(content), mode);
}

} // namespace vemo::storage
