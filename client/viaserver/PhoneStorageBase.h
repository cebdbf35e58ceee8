// The frame of an NV backup (ZRN) file: the compound file itself with its
// "File_Version" stream, and one storage per phone model ("%08d" of the
// model number) holding named configuration storages. The file is opened
// transacted and share-exclusive, so nothing reaches the disk before
// CloseAll(true) and no other object or process can open it meanwhile.
// Owned by the software-download client and used on its COM worker thread;
// no lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "com/storage/structured_storage.h"

class PhoneStorageBase {
public:
    PhoneStorageBase() = default;
    // Closes with commit, as the frame's owner expects of a forgotten close.
    virtual ~PhoneStorageBase();
    PhoneStorageBase(const PhoneStorageBase&) = delete;
    PhoneStorageBase& operator=(const PhoneStorageBase&) = delete;

    // A new file (replacing an existing one when the root commits) with
    // "File_Version" 1, 0, 0. False while a file is open.
    bool CreateFile(const char* path);
    // Opens read/write; a file without a readable "File_Version" gets one.
    // False while a file is open.
    bool OpenFile(const char* path);
    // Opens for reading only; a file without a readable "File_Version" is
    // refused. False while a file is open.
    bool OpenFileReadOnly(const char* path);
    bool IsOpen() const { return root_ != nullptr; }
    bool IsReadOnly() const { return readOnly_; }

    // Storages of the root whose names begin with a decimal model number.
    int CountModels();
    // -1 and false past the end.
    bool GetModel(DWORD index, LONG* model);
    // The index-th configuration over all models, in model order.
    bool GetConfiguration(DWORD index, WORD* model, std::string* name);
    bool DeleteConfiguration(WORD model, const char* name);
    bool DeleteModel(WORD model);
    // With commit: commits the cached model storages and then the file;
    // without: drops every change. Either way the file is closed. False
    // when a commit failed (the file then keeps its earlier contents).
    bool CloseAll(bool commit);

protected:
    static constexpr const char* kVersionName = "File_Version";

    // The mode in which model and configuration storages are opened: read
    // only inside a file opened read-only, which allows no more.
    DWORD elementMode() const;
    // A model storage that the derived frame holds open (share-exclusive,
    // so it cannot be opened a second time), or null.
    virtual IStorage* modelInUse(WORD /*model*/) const { return nullptr; }
    // The model storage from the cache or the one in use, else opened
    // (`create` creates it when missing). Not entered in the cache.
    HRESULT findModelStorage(WORD model, bool create, vemo::com::ComPtr<IStorage>& storage);
    // STG_E_FILENOTFOUND when the file does not exist.
    HRESULT openRoot(const char* path, bool readOnly);
    // After openRoot: whether "File_Version" can be read; a writable file
    // without it gets one. On failure the file is released.
    bool checkVersion();
    void markListsStale();

    vemo::com::ComPtr<IStorage> root_;
    bool rootModified_ = false;
    bool readOnly_ = false;

private:
    struct ConfigurationEntry {
        WORD model;
        std::string name;
    };

    bool buildModelList();
    bool buildConfigurationList();

    std::map<WORD, vemo::com::ComPtr<IStorage>> modelCache_;
    std::vector<ConfigurationEntry> configurations_;
    bool configurationsStale_ = true;
    std::vector<std::uint32_t> models_;
    bool modelsStale_ = true;
};
