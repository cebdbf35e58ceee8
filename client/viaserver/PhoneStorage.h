// One open configuration of a ZRN file: the frame (PhoneStorageBase) plus
// the model and configuration storages of the configuration that the
// software-download client hands to the download agent, and readers and
// writers of its named streams (the formats of CZrnPhoneStorage). One file
// and at most one configuration are open at a time; opening again without
// closing first fails and leaves what is open alone. Owned by the
// software-download client and used on its COM worker thread; no lock.
#pragma once

#include "agents/download/backup/backup_streams.h"
#include "agents/download/backup/configuration_streams.h"
#include "client/viaserver/PhoneStorageBase.h"

class PhoneStorage : public PhoneStorageBase, public vemo::backup::ConfigurationStreams<PhoneStorage> {
public:
    static constexpr const char* kDefaultConfiguration = "Default_Phone_Configuration";

    PhoneStorage() = default;
    // Closes with commit: an object destroyed without Close keeps its writes.
    ~PhoneStorage() override;

    // Opens the file read/write (creating it when it does not exist), opens
    // or creates the model storage and creates the configuration, replacing
    // one of that name. `name` null means the default configuration.
    bool OpenForWrite(const char* path, WORD model, const char* name = nullptr);
    // Opens the file read/write and an existing configuration.
    bool OpenForRead(const char* path, WORD model, const char* name = nullptr);
    // OpenForRead; failing that, the configuration "default" of the model
    // of the file's first configuration.
    bool OpenForReadWithFallback(const char* path, WORD model, const char* name);
    // An existing configuration of the file already open.
    bool SelectConfiguration(WORD model, const char* name = nullptr);
    bool IsConfigurationOpen() const { return configurationStorage_ != nullptr; }
    int GetModelNumber() const { return modelNumber_; }
    const std::string& GetConfigurationName() const { return configurationName_; }

    // The open configuration (the caller holds its own reference); marks it
    // modified, as whoever gets it may write into it.
    vemo::com::ComPtr<IStorage> GetConfigurationStorage();
    // With commit: commits a modified configuration into its model storage
    // and that into the file; without: the file stays as it was opened.
    // False when a commit failed.
    bool Close(bool commit);
    bool CommitConfiguration();
    // Drops the changes of the configuration and its model storage since
    // they were last committed into the file, and opens the configuration
    // again as it is there (closed when it does not exist there).
    bool RevertConfiguration();
    bool ConfigurationHasContents();

    int CountRoamingLists();
    bool GetRoamingNam(DWORD position, DWORD* nam);

private:
    IStorage* modelInUse(WORD model) const override;
    // Opens (or with `create` creates) the configuration in the open file;
    // on failure releases what it obtained and closes the file.
    bool openConfiguration(WORD model, const char* name, bool create);
    void releaseConfiguration();
    // The configuration's named streams (ConfigurationStreams) live in the
    // open configuration; one that is written is committed at Close.
    friend class vemo::backup::ConfigurationStreams<PhoneStorage>;
    IStorage* readConfiguration() { return configurationStorage_.Get(); }
    IStorage* writeConfiguration();
    void roamingListWritten() { roamingValid_ = false; }

    bool configurationModified_ = false;
    vemo::com::ComPtr<IStorage> modelStorage_;
    vemo::com::ComPtr<IStorage> configurationStorage_;
    int modelNumber_ = -1;
    std::string configurationName_;
    std::vector<std::uint32_t> roamingNams_;
    bool roamingValid_ = false;
};
