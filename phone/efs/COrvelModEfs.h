// The EFS module of the phone component: the phone's embedded file system
// through the older file-system request (0x59) or EFS2, chosen by the probe
// that runs when the phone hands the module its port. Free-threaded: the
// port pointer is guarded, the kind and the byte counter are atomics, and
// nothing else is kept between calls (two operations that run at once
// interleave their exchanges on the port). Created by the phone object by
// class id; clients reach it through the server.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "com/object.h"
#include "com/registration.h"
#include "interfaces/orvel_efs.h"
#include "interfaces/orvel_shared.h"
#include "phone/efs/efs_wire.h"

namespace vemo::phone::efs {

inline constexpr CLSID CLSID_OrvelModEfs = com::makeGuid("73E704A8-EED3-11D3-A096-00805F9B0C38");

enum class FsKind : short { None = 0, Old = 1, Efs2 = 2 };

class COrvelModEfs : public com::ComObjectRoot, public IOrvelPhoneModule, public IOrvelModEfs3 {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPhoneModule>, com::EntryVia<IOrvelModEfs, IOrvelModEfs3>,
        com::EntryVia<IOrvelModEfs2, IOrvelModEfs3>, com::Entry<IOrvelModEfs3>>;
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelModEfs, "Tessovar.OrvelModEfs.1", "Tessovar.OrvelModEfs",
        "OrvelModEfs Class", "Free"};
    static constexpr com::Aggregation aggregation = com::Aggregation::NotAllowed;

    // IOrvelPhoneModule
    HRESULT PhoneResponse(LONG PacketSize, BYTE* Data) override;
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT get_ModuleType(enPhoneModule* pVal) override;
    HRESULT put_Port(IOrvelPort* newVal) override;

    // IOrvelModEfs
    HRESULT CreateDir(BSTR strDir) override;
    HRESULT RemoveDir(BSTR strDir) override;
    HRESULT RemoveFile(BSTR strFile) override;
    HRESULT RemoveTree(BSTR strDir) override;
    HRESULT EnumDirs(BSTR strDir, IEnumOrvelNames** ppNames, ULONG* pSize) override;
    HRESULT EnumFiles(BSTR strDir, IEnumOrvelNames** ppNames, ULONG* pSize) override;
    HRESULT GetFileAttributes(BSTR strFile, EfsFileAttributes* pAttributes, ULONG* pCreationDate,
        ULONG* pFileSzie) override;
    HRESULT SetFileAttributes(BSTR strFile, EfsFileAttributes attrib, ULONG creation_date) override;
    HRESULT SetRemoteFileLink(BSTR strFile, ULONG base_address, ULONG length) override;
    HRESULT WriteFile(BSTR strFile, BYTE mode, EfsFileAttributes attrib, IUnknown* pStream) override;
    HRESULT ReadFile(BSTR strFile, ULONG* pFileSize, IUnknown* pStream) override;
    HRESULT IsDirectoryEmpty(BSTR strDir, LONG* pbEmpty) override;
    HRESULT GetFreeDiskSpace(ULONG* pszSpace) override;
    HRESULT get_HasEfs(LONG* pbEfsAvialble) override;
    HRESULT CreateDirAndWriteFile(BSTR strFile, BYTE mode, EfsFileAttributes attrib, IUnknown* pStream) override;

    // IOrvelModEfs2
    HRESULT CreateLink(BSTR strName, BSTR strTarget) override;
    HRESULT RemoveLink(BSTR strName) override;
    HRESULT EnumLinks(BSTR strDir, IEnumOrvelNames** ppNames, ULONG* pSize) override;
    HRESULT GetFileStat(BSTR strFile, EFSStat* pStat) override;
    HRESULT SetFileStat(BSTR strFile, EFSStat stat) override;
    HRESULT put_BytesTransferred(ULONG newVal) override;
    HRESULT get_BytesTransferred(ULONG* nBytes) override;
    HRESULT get_EFS2IsSupported(LONG* pVal) override;
    HRESULT EFS2CreatePhoneImage(BSTR BootLoaderImagePath, BSTR KelbImagePath, BSTR FactoryImagePath,
        BSTR FactoryEFS2DataPath, BSTR BootRuloEfsImagePath, INT efsPartitionStartBlock, INT NoOfPages, INT PageSize,
        LONG ECCOn) override;
    HRESULT EFS2GetNandDeviceSpecs(LONG* NoOfBlocks, INT* NoOfPages, INT* PageSize, INT* MakerId, INT* DeviceId,
        BSTR* DeviceName) override;
    HRESULT EFS2CalculateBootLoaderRuloLengthInBlocks(BSTR ruloFileName, INT devPages, INT devPageSize,
        ULONG* bootRuloLengthInBlocks) override;

    // IOrvelModEfs3
    HRESULT GetFlashParameters(ULONG* pTotalNoOfBlocks, ULONG* pNoOfPagesPerBlock, ULONG* pPageSize,
        ULONG* pTotalPageSize, ULONG* pMfgId, ULONG* pDeviceId, ULONG* pDeviceType, BSTR* pDeviceName) override;
    HRESULT GetFlashParametersEx(BSTR Path, BSTR* pDeviceName, ULONG* pMfgId, ULONG* pDeviceId, ULONG* pFSBlocks,
        ULONG* pTotBlks, ULONG* pPgPerBlk, ULONG* pPgSize, ULONG* pBusWidth, BSTR* pFlashType) override;

    FsKind kind() const { return kind_.load(); }

private:
    com::ComPtr<IOrvelPort> port() const;
    com::ComPtr<IOrvelConnection> connection() const;

    // An older request that ends with a file's name (its other fields
    // written): E_INVALIDARG for no name, E_FAIL without a connection.
    HRESULT oldNamedExchange(Packet request, BSTR name, std::vector<BYTE>& reply);
    // Older request with a name field (make/remove directory, remove file).
    HRESULT oldNameOp(OldOp op, BSTR name);
    // One of those by the phone's file-system kind: the older request or
    // its newer counterpart.
    using Efs2NameRequest = HRESULT (*)(IOrvelConnection*, const std::string&);
    HRESULT nameOp(OldOp op, Efs2NameRequest efs2, BSTR name);
    HRESULT efs2Enum(BSTR dir, ULONG type, IEnumOrvelNames** ppNames, ULONG* pSize);
    HRESULT oldEnum(BSTR dir, bool dirs, IEnumOrvelNames** ppNames, ULONG* pSize);
    HRESULT collectNames(BSTR dir, bool dirs, std::vector<std::string>& names);
    HRESULT removeTree(const std::string& dir, int depth);
    // Free bytes and FS_ID of the file system holding `path`.
    HRESULT statfsFree(const std::string& path, std::uint64_t& freeBytes, ULONG& fsId);

    // Runs a whole-file transfer on its two ends, the phone's connection and
    // the caller's stream; `noLink` where the phone has no connection,
    // `noStream` where the caller's object is no stream.
    template <class Transfer>
    HRESULT withTransferEnds(IUnknown* pStream, HRESULT noLink, HRESULT noStream, Transfer transfer);
    HRESULT storeReceived(IStream* stream, const BYTE* data, std::size_t count);
    template <class Attempt> HRESULT oldAttempts(BSTR strFile, IUnknown* pStream, bool removeBetween, Attempt attempt);
    HRESULT oldWriteAttempt(const std::string& file, BYTE mode, EfsFileAttributes attrib, IUnknown* pStream);
    HRESULT oldReadAttempt(const std::string& file, ULONG* pFileSize, IUnknown* pStream);
    HRESULT efs2Write(const std::string& file, IUnknown* pStream);
    HRESULT efs2WriteLoop(IOrvelConnection* connection, ULONG descriptor, IStream* stream, std::uint64_t size);
    HRESULT efs2Read(const std::string& file, ULONG* pFileSize, IUnknown* pStream);
    HRESULT efs2ReadLoop(IOrvelConnection* connection, ULONG descriptor, IStream* stream, ULONG& total);

    mutable std::mutex portLock_;
    com::ComPtr<IOrvelPort> port_;
    std::atomic<FsKind> kind_{FsKind::None};
    std::atomic<ULONG> bytesTransferred_{0};
};

// The directory whose file system statfs asks for: the path's directory,
// with the "/vask" tree counted to "/".
std::string statfsDirectory(std::string path);

// The directory part CreateDirAndWriteFile creates: leading blanks and "/"
// removed, cut before the last "/".
std::string directoryToCreate(std::string_view file);

} // namespace vemo::phone::efs
