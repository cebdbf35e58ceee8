// The phone's embedded file system (EFS) through the phone server: copy a
// local file into the EFS and back (with its ".att" attribute file), delete
// a file, make and remove folders and folder trees, list a folder, build a
// compact EFS (CEFS) image and move a roaming list (PRL) between the phone
// and a local file. It builds no diag packets: it drives the phone's EFS
// and service-programming modules inside the server.
//
// Every public operation clears the error, stores its arguments in the
// object, runs its body on the library's COM worker thread
// (ComThreadManager) without a time limit and returns true when the body
// reported no failure. Bodies never throw; they leave their failure in the
// error flag and text (GetErrorInfo). Each operation locks the phone for
// its duration (failing at once when another client holds the lock) and
// unlocks it before it returns.
//
// Threads: the public operations from any thread but the worker, one at a
// time per object (later callers wait). Called on the
// worker (from the listing's callback) an operation returns false at once
// and changes nothing. All COM objects are used on the worker only.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/core/sarn_types.h"
#include "client/server/ComThreadManager.h"
#include "com/com_error.h"
#include "com/com_ptr.h"
#include "interfaces/orvel_efs.h"

class CVEMOPort;
class CVEMOServer;
struct IOrvelModServiceProgramming;

static_assert(std::endian::native == std::endian::little, "the attribute file is little-endian");

// One EFS entry as listings report it and as the ".att" file holds it:
// 148 bytes, little-endian.
#pragma pack(push, 1)
struct EfsDirItem {
    static constexpr std::size_t kNameSize = 132;
    enum Type : std::uint32_t { kFolder = 0, kFile = 1, kLink = 2 };

    char name[kNameSize]; // single-byte text; the rest of the field zero
    std::uint32_t type;
    EfsFileAttributes attributes;
    std::uint32_t creation_date;
    std::uint32_t size;
};
#pragma pack(pop)
static_assert(sizeof(EfsDirItem) == 148);
static_assert(offsetof(EfsDirItem, attributes) == 136);
static_assert(offsetof(EfsDirItem, creation_date) == 140);

class EFS : public FunctionDispatcherHelper<EFS> {
public:
    // Longest phone path and name part the operations accept.
    static constexpr std::size_t kMaxPathLength = 128;
    static constexpr std::size_t kMaxNameLength = 80;
    static constexpr int kPingTries = 5;

    explicit EFS(const char* clientName);
    ~EFS() override;
    EFS(const EFS&) = delete;
    EFS& operator=(const EFS&) = delete;

    // Connects to the server and the phone of COM`port` (a connected object
    // is disconnected first). The outcome is in the error flag and text,
    // which this does not clear beforehand. Waits for a running operation.
    void connect(int port);
    // `callback` gets each entry of a listing, on the worker thread, with
    // `context` last.
    void ConfigureCallBacks(SarnEfsProgressCallback callback, void* context);
    void GetErrorInfo(bool& error, std::string& text) const;
    bool isConnected() const { return m_connected; }

    bool EfsWrite(const char* localFile, const char* phoneFile);
    // Writes the local file and its ".att" file only when both are whole:
    // a failure leaves the previous local files as they were.
    bool EfsRead(const char* phoneFile, const char* localFile);
    bool EfsDelete(const char* phoneFile);
    bool EfsMkDir(const char* folder);
    bool EfsRmDir(const char* folder);
    bool EfsRmTree(const char* folder);
    // Not implemented: each reports so and returns false.
    bool EfsSetPermissions(const char* phonePath, EfsDirItem* item);
    bool EfsBackupDir(const char* backupPath, const char* folder);
    bool EfsRestoreDir(const char* backupPath, const char* folder);
    bool EfsVerify(const char* phoneFile, const char* localFile, bool* same);

    // Appends one record per entry of `folder` to `*listing`: its folders,
    // then its files (with their attributes), then its links.
    bool EfsDirectory(const char* folder, std::vector<EfsDirItem>* listing);
    // The phone image through the EFS module; the file names are the
    // server's (a client in another process names files inside the
    // server's image folder).
    bool CreateCEFS(const char* bootLoaderImage, const char* kelbImage, const char* factoryImage,
        const char* factoryEfs2Data, const char* bootRuloEfsImage, int efsPartitionStartBlock, int pages, int pageSize,
        long eccOn);
    // The roaming list of NAM `nam` from the phone into `localFile`, and
    // from `localFile` into the phone.
    bool DownloadPRL(short nam, const char* localFile);
    bool UploadPRL(short nam, const char* localFile);

    // The name rule: at most 128 characters, a name part (after the last
    // "/") of at most 80.
    static void EfsFnSplit(const std::string& path, std::string& folder, std::string& name);
    static bool EfsIsLegalName(const char* path);
    // The ".att" record of a file: `name` cut to the field, the rest given.
    static EfsDirItem makeItem(const std::string& name, std::uint32_t type);
    static std::string dumpComError(const _com_error& error);

private:
    using Body = void (EFS::*)();
    // The calling pattern of every operation.
    bool run(Body body);

    void initialize();
    void uninitialize();
    bool EfsStarter();
    void unlockPhone();
    void Error(const std::string& text);
    bool InternalGetFileAttr(const std::string& path, EfsDirItem& item);
    // A stream on a new memory block; null (with the text of the step that
    // failed as the error) when either step fails.
    vemo::com::ComPtr<IStream> CreateIStream(const char* allocationText, const char* streamText);
    // Preparation, the name rule and one module call for the path shapes.
    void pathOperation(const char* path, const char* illegalText, const char* comText, const char* otherText,
        HRESULT (IOrvelModEfs::*call)(BSTR));
    // The frame of an operation on the phone: locks the phone (when that
    // fails, a non-empty `starterFailure` replaces EfsStarter's text), runs
    // `body` and unlocks the phone. A COM error `body` lets out reports
    // `comFailure`, anything else `otherFailure`, unless `body` reported a
    // failure of its own first.
    void lockedOperation(const std::string& starterFailure, const std::string& comFailure,
        const std::string& otherFailure, const std::function<void()>& body);
    // A roaming-list transfer through the phone's service-programming
    // module. `operation` begins the texts of the failures met here
    // ("EFS::DownloadPRL_impl - EfsStarter() failed"); a COM error the
    // transfer lets out reports `operation` and `comFailure`.
    void prlTransfer(const std::string& operation, const char* comFailure,
        const std::function<void(IOrvelModServiceProgramming&)>& transfer);

    void connect_impl();
    void EfsWrite_impl();
    void EfsRead_impl();
    void EfsDelete_impl();
    void EfsMkDir_impl();
    void EfsRmDir_impl();
    void EfsRmTree_impl();
    void EfsSetPermissions_impl();
    void EfsBackupDir_impl();
    void EfsRestoreDir_impl();
    void EfsVerify_impl();
    void EfsDirectory_impl();
    void CreateCEFS_impl();
    void DownloadPRL_impl();
    void UploadPRL_impl();

    std::unique_ptr<CVEMOServer> m_server;
    std::unique_ptr<CVEMOPort> m_port;
    ComThreadManager* m_worker;
    std::atomic<bool> m_connected{false};
    bool m_phoneReady = false;
    bool m_error = false;
    std::string m_clientName;
    std::string m_errorText;
    std::string m_portName;
    // Why the last connection found no phone when the port's device is gone
    // (describeGoneDevice); empty otherwise. Worker only.
    std::string m_goneDevice;
    vemo::com::ComPtr<IOrvelModEfs2> m_module;

    // The arguments of the operation that runs (the caller's pointers).
    std::vector<EfsDirItem>* m_listing = nullptr;
    const char* m_phonePath = nullptr;
    EfsDirItem* m_item = nullptr;
    const char* m_backupPath = nullptr;
    const char* m_folder = nullptr;
    const char* m_sLocalFile = nullptr;
    const char* m_phoneFile = nullptr;
    bool* m_verifyResult = nullptr;
    const char* m_imagePaths[5] = {};
    int m_imageNumbers[3] = {};
    long m_eccOn = 0;
    short m_nam = 0;
    const char* m_prlFile = nullptr;
    std::mutex m_operationLock;
    SarnEfsProgressCallback m_callback = nullptr;
    void* m_callbackContext = nullptr;
};
