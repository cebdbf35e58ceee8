// COrvelDownloadAgent, continued: the stored requests and the files their names
// stand for (download_agent_requests.cpp, client_files.cpp). A part of the
// class's declaration, included inside the class body by COrvelDownloadAgent.h
// alone; it opens with its own access label.

public:
// What the request methods stored last (tests and the operations).
RequestParameters storedParameters() const;
RequestSlot bootLoaderSlot() const;
RequestSlot cefsSlot() const;
// With `trusted`: whether the caller that named it was of the server's
// own user (read together with the name).
std::string bootLoaderBeforeImage(bool* trusted = nullptr) const;
LONG eraseFlashBeforeDownload() const;
ULONG bootModeType() const;
// The file a client's name stands for, by the rule of client_files.h
// with the data folder; nothing when the rule refuses it, with a
// debug-log line naming `what` and the reason (client_files.cpp).
std::optional<std::filesystem::path> ClientFile(const std::string& name, bool ownUser, const char* what);
// The same as a name to open: empty for an empty or refused name, so
// that the step opening it fails as for a file that is not there, with
// that file's own status.
std::string ClientFileName(const std::string& name, bool ownUser, const char* what);
// A multi-image request's thirteen names, each resolved so.
std::array<std::string, kMultiImageNames> ClientFileNames(const RequestParameters& request);
// The request members that a download consumes (each read and cleared
// in one step).
ULONG TakeBootModeType();
LONG TakeEraseFlashBeforeDownload();
void ClearBootLoaderBeforeImage();

private:
// Counts a request before its values are stored (an Abort cancels the
// requests counted before it whose threads have not begun); its number.
std::uint64_t countRequest();
HRESULT startThread(SHORT index);
HRESULT queryStorage(IUnknown* pStorage, com::ComPtr<IStorage>& storage);
// The road of a request with a storage: the client's object queried for
// its storage (none when it is no storage), `store(storage)` run under the
// parameter lock, then the operation's thread asked for.
template <class Store> HRESULT startRequest(SHORT index, IUnknown* pStorage, Store store);
// Stores a multi-image request and asks for its thread.
HRESULT startMultiImage(const std::array<BSTR, kMultiImageNames>& names, LONG overridePrtnTable, LONG useTrustedMode,
    BSTR spc, LONG clearErrorLog, IUnknown* pStorage, LONG overrideModelCheck, LONG skipReset, LONG useCustomArmprg,
    LONG dloadArmprg, LONG downloadBitmask);
HRESULT offerSlot(RequestSlot& slot, SHORT index, BSTR first, BSTR second, LONG useCustomArmprg, LONG dloadArmprg);
// The slot a request of this kind waits in (boot loader, CEFS image),
// else null; the caller holds parameterLock_.
RequestSlot* slotOf(SHORT index);
