// The engine's one connection to a phone: opens (or adopts) a client
// library handle in server mode, forwards every phone operation to the
// library's flat functions, turns software-download events into progress
// and status texts for the engine, and runs BRT backups and restores.
// Owned by the engine module; its operations run on the engine's thread.
// The download callback runs on the library's notify threads: what it
// writes here (connect state, download total) is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "pimo/engine/NvBackupRestore.h"

typedef void* SarnContextHandle;

namespace vemo::pimo {

class IPimoEngineSink;

class CPhoneAccess {
public:
    explicit CPhoneAccess(IPimoEngineSink* sink = nullptr);
    ~CPhoneAccess();
    CPhoneAccess(const CPhoneAccess&) = delete;
    CPhoneAccess& operator=(const CPhoneAccess&) = delete;

    // 0, -500 (no handle) or -501 (no phone answers).
    int Connect(int port, bool skipPhoneCheck);
    int Attach(SarnContextHandle handle, bool skipPhoneCheck);
    void Disconnect();
    bool IsPhoneConnected();
    // Whether the phone server this connection reached has ended since:
    // requests may have been lost in flight, so the phone's state is not
    // known, whatever later requests do.
    bool ServerEnded() const;

    bool ReadNvItem(int itemId, std::uint8_t* buffer, int size, std::uint16_t& status);
    bool WriteNvItem(int itemId, std::uint8_t* data, int length, std::uint16_t& status);
    bool ReadNvArrayItem(std::uint16_t itemId, std::uint8_t index, std::uint8_t* buffer, int size,
        std::uint16_t& status);
    bool WriteNvArrayItem(std::uint16_t itemId, std::uint8_t index, std::uint8_t* data, int length,
        std::uint16_t& status);
    bool EfsRead(const char* efsFile, const char* localFile);
    bool EfsWrite(const char* localFile, const char* efsFile);
    // Makes `efsFile` an empty file (created or emptied): opened with create
    // and truncate, then closed, as a write would do before its first block.
    // The library's write refuses a file of no bytes.
    bool EfsCreateEmpty(const char* efsFile);
    bool EfsMakeDir(const char* folder);
    bool EfsDelete(const char* file);
    bool EfsStatFs(const char* path, std::uint32_t values[10]);
    bool SendRaw(std::uint16_t requestSize, std::uint8_t* request, std::uint16_t& responseSize, std::uint8_t* response);
    bool UploadCefsFile(const char* cefsFile, const char* partitionFile);
    // The EFS failure's text; when the EFS client saw none (the transfer ran
    // on the command object), the calling thread's last library error.
    void GetEfsError(bool& error, char* text, std::uint32_t size);
    void GetDownloadError(bool& error, char* text, std::uint32_t size);
    // What the phone server's download agent said of the last download
    // request's failure (SARN_SoftwareDownload_GetFailureReport); empty
    // when it said nothing.
    std::string DownloadFailureReport();
    bool ControlMode(int mode);
    bool BackupZrn(const char* zrnFile, const char* spc);
    bool RestoreZrn(const char* zrnFile, const char* spc, bool flag);
    static bool GetPhonePorts(std::uint16_t& count, std::uint16_t* ports, std::uint16_t ignoreCount,
        std::uint16_t* ignorePorts);

    // 1 on success, -1 on failure.
    int BackupBrtAll(const std::string& brtPath, int highestId, const char* spc);
    int BackupBrtList(const std::string& brtPath, const std::string& listPath, const char* spc);
    int RestoreBrt(const std::string& brtPath, const char* spc);

    // The status text, logged and shown; 103 marks the phone gone.
    std::string DownloadStatusText(int code);
    // One software-download event record (SWD_EVENT_RECORD_SIZE bytes).
    void OnDownloadEvent(const std::uint8_t* record);
    void OnBrtProgress(int itemId, int percent);

    int GetConnectState() const { return connectState_.load(); }
    void SetConnectState(int state) { connectState_.store(state); }
    int GetPort() const { return port_; }
    bool IsAttached() const { return attached_; }
    SarnContextHandle GetHandle() const { return handle_; }
    CNvBackupRestore& Backup() { return backup_; }
    // The total of the running multi-image download (process-wide).
    static std::uint32_t DownloadTotal();

private:
    int checkPhone(bool skipPhoneCheck);
    void prepareBrt(const std::string& listPath, const std::string& brtPath, const char* spc, const char* logName);
    void setHandle(SarnContextHandle handle);

    int port_ = 0;
    std::atomic<int> connectState_{0};
    bool attached_ = false;
    CNvBackupRestore backup_;
    SarnContextHandle handle_ = nullptr;
    IPimoEngineSink* sink_;
};

} // namespace vemo::pimo
