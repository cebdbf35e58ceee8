/*
 * Gives the caller a blocking interface to the phone's EFS through the Vemo server. Each public
 * operation runs on the caller's thread: it refuses calls from the worker, takes the operation
 * lock, clears the error state, stores its arguments in members and hands the matching _impl to
 * the shared worker through run. The _impl reads those members and reports only through m_error
 * and m_errorText, which run turns into the returned bool. connect must come first: connect_impl
 * builds the server, port, phone and module chain, and every transfer then goes through
 * lockedOperation, which checks that chain and locks the phone before its body and unlocks it
 * after.
 */
#include "client/server/EFS.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/server/CVEMOServer.h"
#include "client/server/efs_local_files.h"
#include "client/server/gone_device.h"
#include "com/bstr.h"
#include "com/memory_stream.h"
#include "interfaces/orvel_modules.h"

using vemo::com::Bstr;
using vemo::com::check;
using vemo::com::ComPtr;

// Takes one user of the shared worker, which the destructor gives back with ReleaseInstance. A
// null client name becomes an empty string.
EFS::EFS(const char* clientName)
    : m_worker(ComThreadManager::GetInstance())
    , m_clientName(clientName != nullptr ? clientName : "")
{
}

EFS::~EFS()
{
    // Waits until no call posted for this object runs or is queued, so that nothing below tears
    // down members under a running call.
    waitForPendingCalls();
    // The destructor must not throw, so any failure of the disconnect is dropped.
    try {
        // On the worker, executeFunction would throw at once. In that case uninitialize is skipped
        // and only the members below are released.
        if (!m_worker->onWorker()) {
            m_worker->executeFunction(this, &EFS::uninitialize, ComThreadManager::kInfinite);
        }
    } catch (...) {
    }
    // Releases the members in the order uninitialize uses (module, then port, then server),
    // whether or not uninitialize ran.
    m_module.Reset();
    m_port.reset();
    m_server.reset();
    // Comes last, after every use of the worker; the last user ends the worker's thread.
    ComThreadManager::ReleaseInstance();
}

// ------------------------------------------------------------ calling pattern

bool EFS::run(Body body)
{
    // With no time-out, no TimeoutException can come. Anything else thrown, such as a refusal from
    // the worker, becomes error text, and the result is whatever error flag the _impl left.
    try {
        m_worker->executeFunction(this, body, ComThreadManager::kInfinite);
    } catch (const std::exception& error) {
        Error(std::string("EFS - ") + error.what());
    }
    return !m_error;
}

// Every operation first refuses a call from the worker (a listing's
// callback): it would wait for itself. Nothing of the running operation is
// touched then. One operation of an object runs at a time.
#define EFS_BEGIN_OPERATION()                                                                                          \
    if (m_worker->onWorker()) {                                                                                        \
        return false;                                                                                                  \
    }                                                                                                                  \
    std::lock_guard operation(m_operationLock);                                                                        \
    m_errorText.clear();                                                                                               \
    m_error = false

void EFS::connect(int port)
{
    // Like the operations, connect refuses the worker and holds the operation lock, so it never
    // runs beside a transfer. It returns nothing, and its outcome is read with GetErrorInfo.
    if (m_worker->onWorker()) {
        return;
    }
    std::lock_guard operation(m_operationLock);
    // Port 3 gives "COM3"; initialize passes this name through ServerPortName to find the server's
    // port id.
    m_portName = "COM" + std::to_string(port);
    try {
        m_worker->executeFunction(this, &EFS::connect_impl, ComThreadManager::kInfinite);
    } catch (const std::exception& error) {
        Error(std::string("EFS::connect - ") + error.what());
    }
}

void EFS::ConfigureCallBacks(SarnEfsProgressCallback callback, void* context)
{
    m_callback = callback;
    m_callbackContext = context;
}

// Reports what the last operation or connect left: the flag and the text of the most recent Error.
void EFS::GetErrorInfo(bool& error, std::string& text) const
{
    error = m_error;
    text = m_errorText;
}

bool EFS::EfsWrite(const char* localFile, const char* phoneFile)
{
    EFS_BEGIN_OPERATION();
    // The arguments are kept as the caller's pointers, not as copies. They stay valid because run
    // waits without a time-out until the _impl has finished with them.
    m_sLocalFile = localFile;
    m_phoneFile = phoneFile;
    return run(&EFS::EfsWrite_impl);
}

bool EFS::EfsRead(const char* phoneFile, const char* localFile)
{
    EFS_BEGIN_OPERATION();
    m_phoneFile = phoneFile;
    m_sLocalFile = localFile;
    return run(&EFS::EfsRead_impl);
}

bool EFS::EfsDelete(const char* phoneFile)
{
    EFS_BEGIN_OPERATION();
    m_phonePath = phoneFile;
    return run(&EFS::EfsDelete_impl);
}

bool EFS::EfsMkDir(const char* folder)
{
    EFS_BEGIN_OPERATION();
    m_folder = folder;
    return run(&EFS::EfsMkDir_impl);
}

bool EFS::EfsRmDir(const char* folder)
{
    EFS_BEGIN_OPERATION();
    m_folder = folder;
    return run(&EFS::EfsRmDir_impl);
}

bool EFS::EfsRmTree(const char* folder)
{
    EFS_BEGIN_OPERATION();
    m_folder = folder;
    return run(&EFS::EfsRmTree_impl);
}

bool EFS::EfsSetPermissions(const char* phonePath, EfsDirItem* item)
{
    EFS_BEGIN_OPERATION();
    m_phonePath = phonePath;
    m_item = item;
    return run(&EFS::EfsSetPermissions_impl);
}

bool EFS::EfsBackupDir(const char* backupPath, const char* folder)
{
    EFS_BEGIN_OPERATION();
    m_backupPath = backupPath;
    m_folder = folder;
    return run(&EFS::EfsBackupDir_impl);
}

bool EFS::EfsRestoreDir(const char* backupPath, const char* folder)
{
    EFS_BEGIN_OPERATION();
    m_backupPath = backupPath;
    m_folder = folder;
    return run(&EFS::EfsRestoreDir_impl);
}

bool EFS::EfsVerify(const char* phoneFile, const char* localFile, bool* same)
{
    EFS_BEGIN_OPERATION();
    m_phoneFile = phoneFile;
    m_sLocalFile = localFile;
    // The _impl is to write its answer through the caller's pointer.
    m_verifyResult = same;
    return run(&EFS::EfsVerify_impl);
}

bool EFS::EfsDirectory(const char* folder, std::vector<EfsDirItem>* listing)
{
    EFS_BEGIN_OPERATION();
    m_folder = folder;
    // The caller's vector is where the _impl is to put the listing.
    m_listing = listing;
    return run(&EFS::EfsDirectory_impl);
}

bool EFS::CreateCEFS(const char* bootLoaderImage, const char* kelbImage, const char* factoryImage,
    const char* factoryEfs2Data, const char* bootRuloEfsImage, int efsPartitionStartBlock, int pages, int pageSize,
    long eccOn)
{
    EFS_BEGIN_OPERATION();
    // Fixed slots: five image paths and three numbers, read by CreateCEFS_impl.
    m_imagePaths[0] = bootLoaderImage;
    m_imagePaths[1] = kelbImage;
    m_imagePaths[2] = factoryImage;
    m_imagePaths[3] = factoryEfs2Data;
    m_imagePaths[4] = bootRuloEfsImage;
    m_imageNumbers[0] = efsPartitionStartBlock;
    m_imageNumbers[1] = pages;
    m_imageNumbers[2] = pageSize;
    m_eccOn = eccOn;
    return run(&EFS::CreateCEFS_impl);
}

bool EFS::DownloadPRL(short nam, const char* localFile)
{
    EFS_BEGIN_OPERATION();
    m_nam = nam;
    m_prlFile = localFile;
    return run(&EFS::DownloadPRL_impl);
}

bool EFS::UploadPRL(short nam, const char* localFile)
{
    EFS_BEGIN_OPERATION();
    m_nam = nam;
    m_prlFile = localFile;
    return run(&EFS::UploadPRL_impl);
}

#undef EFS_BEGIN_OPERATION

// ------------------------------------------------------------ helpers

void EFS::Error(const std::string& text)
{
    // Each call replaces the earlier text, so the last Error wins. lockedOperation tests m_error
    // first where it must keep a more specific message.
    m_error = true;
    m_errorText = text;
}

std::string EFS::dumpComError(const _com_error& error)
{
    char code[16];
    // Prints the code as plain hexadecimal without a prefix, so 0x80070002 becomes "80070002".
    // Sixteen bytes hold any 32-bit value.
    std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(error.Error()));
    const std::string source = error.Source();
    const std::string description = error.Description();
    // An empty source or description is shown as "None provided!", so every field line is present
    // in the text.
    return std::string("Error\n\a\tCode = ") + code + "\n\a\tCode meaning = " + error.ErrorMessage()
        + "\n\a\tSource = " + (source.empty() ? "None provided!" : source)
        + "\n\a\tDescription = " + (description.empty() ? "None provided!" : description);
}

void EFS::EfsFnSplit(const std::string& path, std::string& folder, std::string& name)
{
    // Splits at the last slash and keeps the slash with the folder. "/nv/item/foo" gives
    // "/nv/item/" and "foo", "foo" gives "" and "foo", and "dir/" gives "dir/" and "".
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder.clear();
        name = path;
    } else {
        folder = path.substr(0, slash + 1);
        name = path.substr(slash + 1);
    }
}

// A null path is illegal. Otherwise the whole path is checked against kMaxPathLength and only the
// part after the last slash against kMaxNameLength. For example, "/a/verylongname" fails if
// "verylongname" alone is longer than the name limit.
bool EFS::EfsIsLegalName(const char* path)
{
    if (path == nullptr) {
        return false;
    }
    const std::string whole(path);
    std::string folder;
    std::string name;
    EfsFnSplit(whole, folder, name);
    return whole.size() <= kMaxPathLength && name.size() <= kMaxNameLength;
}

EfsDirItem EFS::makeItem(const std::string& name, std::uint32_t type)
{
    // Value-initialised, so every field other than the name and the type starts at zero.
    EfsDirItem item{};
    // One byte stays zero, so the name is always terminated inside its field.
    std::memcpy(item.name, name.data(), std::min(name.size(), EfsDirItem::kNameSize - 1));
    item.type = type;
    return item;
}

// Makes a memory stream over an empty movable block that grows as data is written. TRUE hands the
// block to the stream, which frees it on release. If the stream cannot be made, the block is freed
// here instead. On failure it returns null after setting the caller's text as the error.
ComPtr<IStream> EFS::CreateIStream(const char* allocationText, const char* streamText)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_NODISCARD, 0);
    if (block == nullptr) {
        Error(allocationText);
        return nullptr;
    }
    ComPtr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(block, TRUE, stream.GetAddressOf())) || !stream) {
        GlobalFree(block);
        Error(streamText);
        return nullptr;
    }
    return stream;
}

bool EFS::InternalGetFileAttr(const std::string& path, EfsDirItem& item)
{
    try {
        EfsFileAttributes attributes{};
        ULONG created = 0;
        ULONG size = 0;
        // Fails without calling anything when there is no module. An exception, such as from
        // building the BSTR, also ends in false.
        if (!m_module || FAILED(m_module->GetFileAttributes(Bstr(path).get(), &attributes, &created, &size))) {
            return false;
        }
        // Fills only the attributes, date and size; the item's name and type stay as the caller
        // made them. The date and size are narrowed to 32 bits.
        item.attributes = attributes;
        item.creation_date = static_cast<std::uint32_t>(created);
        item.size = static_cast<std::uint32_t>(size);
        return true;
    } catch (...) {
        return false;
    }
}

// ------------------------------------------------------------ connection

void EFS::connect_impl()
{
    // Clears the text of an earlier attempt, so that EfsStarter appends only what this attempt
    // found.
    m_goneDevice.clear();
    // A connection that got as far as the server is ended first, so that a
    // failed attempt leaves no registration behind.
    if (m_connected || m_server) {
        uninitialize();
    }
    // Runs even when uninitialize reported an error; that error text stays unless initialize sets
    // a newer one.
    initialize();
}

void EFS::initialize()
{
    try {
        auto server = std::make_unique<CVEMOServer>();
        if (FAILED(server->Connect(m_clientName))) {
            Error("EFS::initialize - Failed to connect to the Vemo Server");
            return;
        }
        // Kept only after Connect succeeded. If a later step fails, m_server stays set and
        // m_connected stays false, and the next connect_impl ends it first.
        m_server = std::move(server);
    } catch (...) {
        Error("EFS::initialize - Failed to connect to the Vemo Server");
        return;
    }
    ComPtr<IOrvelPortConfig> config;
    SHORT id = 0;
    try {
        m_port = std::make_unique<CVEMOPort>();
        ComPtr<IOrvelServer> server;
        // Attach takes the returned reference without adding one. Detach below passes that same
        // reference on to SetPort.
        server.Attach(m_server->GetServer());
        ComPtr<IOrvelResources> resources;
        // Each failed HRESULT in this chain ends in the catches below, with m_port made but unset
        // and m_connected false.
        check(server->GetIOrvelResources(resources.GetAddressOf()));
        check(resources->GetIOrvelPortConfig(config.GetAddressOf()));
        check(config->GetPortIdByPortName(Bstr(ServerPortName(m_portName)).get(), &id));
        m_port->SetPort(id, server.Detach());
    } catch (const _com_error& error) {
        Error("EFS::initialize - COM exception thrown. " + dumpComError(error));
        return;
    } catch (...) {
        Error("EFS::initialize - Unknown exception thrown.");
        return;
    }
    try {
        // When the port has no phone and the gone-device text comes back empty, the code goes on
        // and asks the port for the phone anyway; a failure there lands in the outer catch.
        if (!m_port->HasPhone()) {
            // The system's text, with the device and why it is gone where
            // the server's port waits for it.
            m_goneDevice = vemo::client::describeGoneDevice(config.Get(), id, ServerPortName(m_portName));
            if (!m_goneDevice.empty()) {
                Error("EFS::initialize - Unknown exception thrown. " + m_goneDevice);
                return;
            }
        }
        ComPtr<IOrvelPhone> phone;
        phone.Attach(m_port->GetPhone());
        try {
            ComPtr<IOrvelPhoneModule> module;
            // A missing EFS module is not fatal. The error is recorded, m_module stays empty and
            // m_connected is still set below, so EfsStarter later reports "No EFS module".
            check(phone->GetPhoneModule(pmEfs, 0, module.GetAddressOf()));
            m_module.Reset();
            // Asks the phone module for the EFS interface; the old one is released first so that a
            // failure leaves it empty.
            check(module.As(&m_module));
        } catch (const _com_error&) {
            m_module.Reset();
            Error("EFS::initialize - EFS Module Create Error.");
        }
    } catch (...) {
        Error("EFS::initialize - Unknown exception thrown.");
        return;
    }
    // Reached with a phone, with or without a module; every early return above leaves the object
    // unconnected.
    m_connected = true;
}

// The module goes before the disconnect. The port and server are released and m_connected cleared
// even when Disconnect fails, so the next connect_impl starts from nothing.
void EFS::uninitialize()
{
    try {
        m_module.Reset();
        if (m_server) {
            check(m_server->Disconnect());
        }
    } catch (const _com_error& error) {
        Error("EFS::uninitialize - COM exception thrown. " + dumpComError(error));
    } catch (...) {
        Error("EFS::uninitialize - Unknown exception thrown.");
    }
    m_port.reset();
    m_server.reset();
    m_connected = false;
}

// ------------------------------------------------------------ preparation

bool EFS::EfsStarter()
{
    if (!m_connected) {
        // Adds the gone-device text found by the last initialize, if there was any.
        Error(m_goneDevice.empty() ? std::string("EFS::EfsStarter - Not connected to Server")
                                   : "EFS::EfsStarter - Not connected to Server. " + m_goneDevice);
        return false;
    }
    // Connected without a module: nothing reaches the phone.
    if (!m_module) {
        Error("EFS::EfsStarter - No EFS module for this phone");
        return false;
    }
    try {
        ComPtr<IOrvelPhone> phone;
        phone.Attach(m_port->GetPhone());
        // The EFS check and the pings happen until one pass succeeds; after that each operation
        // goes straight to the lock.
        if (!m_phoneReady) {
            LONG hasEfs = 0;
            if (FAILED(m_module->get_HasEfs(&hasEfs)) || hasEfs == 0) {
                Error("EFS::EfsStarter - The phone has no EFS");
                return false;
            }
            bool answered = false;
            // Stops at the first ping that succeeds. With three tries and a second ping that
            // answers, the third is never sent.
            for (int i = 0; i < kPingTries && !answered; ++i) {
                answered = SUCCEEDED(phone->PingPhone(0));
            }
            if (!answered) {
                Error("EFS::EfsStarter - The phone answered no ping");
                return false;
            }
            m_phoneReady = true;
        }
        // A lock we did not get is another client's: it is left alone (the
        // phone's lock has one key, so an unlock here would release it).
        if (FAILED(phone->LockPhone(lockModeFail))) {
            Error("EFS::EfsStarter - LockPhone() failed");
            return false;
        }
        return true;
    } catch (...) {
        Error("EFS::EfsStarter - No phone found on this port");
        return false;
    }
}

void EFS::unlockPhone()
{
    // A refused unlock changes neither the worker nor the result.
    try {
        ComPtr<IOrvelPhone> phone;
        phone.Attach(m_port->GetPhone());
        phone->UnlockPhone();
    } catch (...) {
    }
}

void EFS::lockedOperation(const std::string& starterFailure, const std::string& comFailure,
    const std::string& otherFailure, const std::function<void()>& body)
{
    // EfsStarter has already set its own text. A non-empty starterFailure replaces it, so EfsRead
    // reports "EfsStarter() failed during EfsRead_impl" instead of the detail. An empty one keeps
    // the detail.
    if (!EfsStarter()) {
        if (!starterFailure.empty()) {
            Error(starterFailure);
        }
        return;
    }
    try {
        body();
    } catch (const _com_error&) {
        // Keeps the message the body set before it threw, which names the failing step more
        // closely.
        if (!m_error) {
            Error(comFailure);
        }
    } catch (...) {
        if (!m_error) {
            Error(otherFailure);
        }
    }
    // Unlocks after the body whether it finished or threw. When EfsStarter failed, the phone was
    // not locked here, so there is no unlock.
    unlockPhone();
}

// ------------------------------------------------------------ transfers

void EFS::EfsWrite_impl()
{
    // Both kinds of exception give the same text.
    const char* const thrown = "EFS:Write, unknown exception";
    lockedOperation("", thrown, thrown, [this] {
        std::vector<unsigned char> data;
        if (!EfsIsLegalName(m_phoneFile)) {
            Error("EFS file size is illegal");
        } else if (!vemo::client::readWholeFile(m_sLocalFile, data)) {
            Error("PC File open error");
        } else {
            EfsDirItem item{};
            std::vector<unsigned char> attributes;
            // Uses the attributes EfsRead saved beside a local file. Only the bytes actually read
            // are copied over the zeroed item, so a short .att file fills just the leading fields.
            if (vemo::client::readFilePrefix(std::string(m_sLocalFile) + ".att", sizeof item, attributes)) {
                std::memcpy(&item, attributes.data(), attributes.size());
            } else {
                // Without a .att file, the defaults are a full mask, buffering 1 and cleanup 0.
                item.attributes.attribute_mask = 0x00FF;
                item.attributes.buffering_option = 1;
                item.attributes.cleanup_option = 0;
            }
            const ComPtr<IStream> stream = CreateIStream("Efs::EfsWrite - Global Allocation Failed",
                "EFS::EfsWrite - CreateStreamOnHGlobal failed");
            // A null stream already set the error, so WriteFile below is skipped by the m_error
            // test.
            if (stream) {
                ULONG written = 0;
                const HRESULT hr = stream->Write(data.data(), static_cast<ULONG>(data.size()), &written);
                // A write that takes fewer bytes than the file holds counts as a failure, just
                // like a failed HRESULT.
                if (FAILED(hr) || written != data.size()) {
                    Error("EFS::EfsWrite - InputStream>Write failed");
                }
            }
            if (!m_error) {
                try {
                    check(m_module->WriteFile(Bstr(m_phoneFile).get(), 1, item.attributes, stream.Get()));
                } catch (const _com_error&) {
                    Error("EFS::EfsWrite - WriteFile COM error");
                }
            }
        }
    });
}

void EFS::EfsRead_impl()
{
    const char* const thrown = "EFS:EfsRead - Unknown excpetion occured during pOrvelEfs->ReadFile()";
    lockedOperation("EfsStarter() failed during EfsRead_impl", thrown, thrown, [this] {
        if (!EfsIsLegalName(m_phoneFile)) {
            Error("EFS:EfsRead - EFS file size is illegal");
            return;
        }
        const ComPtr<IStream> stream = CreateIStream("EFS::CreateIStream - stmGobal == NULL",
            "EFS::CreateIStream - ::CreateStreamOnHGlobal failed");
        if (!stream) {
            return;
        }
        ULONG size = 0;
        try {
            // The module fills the stream and reports the file's size in size.
            check(m_module->ReadFile(Bstr(m_phoneFile).get(), &size, stream.Get()));
        } catch (const _com_error&) {
            Error("EFS:EfsRead - pOrvelEfs->ReadFile() failed");
            return;
        } catch (...) {
            Error("EFS:EfsRead - Unknown excpetion occured during pOrvelEfs->ReadFile()");
            return;
        }
        STATSTG stat{};
        if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) {
            Error("EFS::EfsRead - data->Stat() failed");
            return;
        }
        // The stream must hold exactly the reported number of bytes before anything is copied out.
        if (stat.cbSize.QuadPart != size) {
            Error("EFS::EfsRead - size != fileSize.QuadPart");
            return;
        }
        // The module leaves the stream where it stopped writing: the bytes
        // are read from the start.
        LARGE_INTEGER start{};
        std::vector<unsigned char> data(size);
        ULONG total = 0;
        if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) {
            Error("EFS::EfsRead - data->Read() failed");
            return;
        }
        // Reads until all bytes are in or a Read returns none. For a size of 10, reads of 6 then 4
        // succeed; a stop after 6 ends in the size error below.
        while (total < size) {
            ULONG got = 0;
            if (FAILED(stream->Read(data.data() + total, size - total, &got))) {
                Error("EFS::EfsRead - data->Read() failed");
                return;
            }
            if (got == 0) {
                break;
            }
            total += got;
        }
        if (total != size) {
            Error("EFS::EfsRead - totalBytesRead.QuadPart != iEfsFileSize");
            return;
        }
        // Named after the phone path, cut to fit, and typed as a file. InternalGetFileAttr then
        // adds the attributes, date and size, and this whole item becomes the .att file that
        // EfsWrite reads back.
        EfsDirItem item = makeItem(m_phoneFile, EfsDirItem::kFile);
        if (!InternalGetFileAttr(m_phoneFile, item)) {
            Error("EFS::EfsRead - InternalGetFileAttr(bstrphoneSrcFile, &attr) error ");
            return;
        }
        // Both files are written whole beside their targets and then put in
        // place, so a failure leaves the previous local files as they were.
        const std::string local = m_sLocalFile != nullptr ? m_sLocalFile : "";
        vemo::client::PendingFile dataFile(local);
        if (local.empty() || !dataFile.write(data.data(), data.size())) {
            Error("EFS::EfsRead - fopen(m_sLocalFile...) error ");
            return;
        }
        vemo::client::PendingFile attributeFile(local + ".att");
        if (!attributeFile.write(&item, sizeof item)) {
            Error("EFS::EfsRead - fopen(attribute...) error ");
            return;
        }
        // The attribute file is put in place before the data file.
        if (!attributeFile.commit()) {
            Error("EFS::EfsRead - fopen(attribute...) error ");
            return;
        }
        if (!dataFile.commit()) {
            Error("EFS::EfsRead - fopen(m_sLocalFile...) error ");
        }
    });
}

// ------------------------------------------------------------ paths

void EFS::pathOperation(const char* path, const char* illegalText, const char* comText, const char* otherText,
    HRESULT (IOrvelModEfs::*call)(BSTR))
{
    // Shared by delete, mkdir, rmdir and rmtree. An illegal name sets illegalText and calls
    // nothing. A failed HRESULT from the module thrown by check reaches lockedOperation, which
    // sets comText. The body runs inside this call, so capturing path by reference holds.
    lockedOperation("", comText, otherText, [&] {
        if (!EfsIsLegalName(path)) {
            Error(illegalText);
            return;
        }
        IOrvelModEfs* module = m_module.Get();
        // Calls the chosen member function of the EFS interface through the pointer.
        check((module->*call)(Bstr(path).get()));
    });
}

void EFS::EfsDelete_impl()
{
    pathOperation(m_phonePath, "EFS::EfsDelete - EFS file size is illegal",
        "EFS::EfsDelete - pOrvelEfs->RemoveFile() failed", "EFS::EfsDelete - Unknown exception occurred",
        &IOrvelModEfs::RemoveFile);
}

void EFS::EfsMkDir_impl()
{
    pathOperation(m_folder, "EFS::EfsMkDir - EFS file size is illegal", "EFS::EfsMkDir - pOrvelEfs->CreateDir() failed",
        "EFS::EfsMkDir - Unknown exception occurred", &IOrvelModEfs::CreateDir);
}

void EFS::EfsRmDir_impl()
{
    pathOperation(m_folder, "EFS::EfsRmDir - EFS file size is illegal", "EFS::EfsRmDir - pOrvelEfs->RemoveDir() failed",
        "EFS::EfsRmDir - Unknown exception occurred", &IOrvelModEfs::RemoveDir);
}

void EFS::EfsRmTree_impl()
{
    pathOperation(m_folder, "EFS::EfsRmTree - EFS file size is illegal",
        "EFS::EfsRmTree - pOrvelEfs->RemoveTree() failed", "EFS::EfsRmTree - Unknown exception occurred",
        &IOrvelModEfs::RemoveTree);
}

void EFS::EfsSetPermissions_impl()
{
    Error("EFS::EfsSetPermissions - not implemented");
}

void EFS::EfsBackupDir_impl()
{
    Error("EFS::EfsBackupDir - not implemented");
}

void EFS::EfsRestoreDir_impl()
{
    Error("EFS::EfsRestoreDir - not implemented");
}

void EFS::EfsVerify_impl()
{
    Error("EFS::EfsVerify - not implemented");
}
