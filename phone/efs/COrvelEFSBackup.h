// The EFS backup object: copies the files of EFS folders of a phone into
// the EFS backup storage of a backup file and writes them back, through the
// phone's EFS module only. One object serves one backup run (its first
// backed-up folder creates the backup storage, later ones add to it); the
// download agent uses it from one thread at a time, so it keeps no lock.
#pragma once

#include <string>

#include "com/object.h"
#include "com/registration.h"
#include "interfaces/orvel_efs.h"
#include "interfaces/orvel_shared.h"

namespace vemo::phone::efs {

inline constexpr CLSID CLSID_OrvelEFSBackup = com::makeGuid("4FE79D2B-5EB7-4CB2-BC02-73A15ED9DE2C");

class COrvelEFSBackup : public com::ComObjectRoot, public IOrvelEFSBackup {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelEFSBackup>>;
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelEFSBackup, "Ketran.OrvelEFSBackup.1", "Ketran.OrvelEFSBackup",
        "OrvelEFSBackup Class", "Free"};
    static constexpr com::Aggregation aggregation = com::Aggregation::NotAllowed;

    HRESULT BackupEfsDirectory(BSTR pDirName, IUnknown* pStorage, IUnknown* pPhone) override;
    HRESULT RestoreEfsFiles(IUnknown* pStorage, IUnknown* pPhone) override;
    HRESULT RestoreEfsDirectory(BSTR pDirectory, IUnknown* pStorage, IUnknown* pPhone) override;

private:
    // Restores every stored file, or those below `directory` when given.
    HRESULT restore(const std::string* directory, IUnknown* pStorage, IUnknown* pPhone);

    BYTE storageCreated_ = 0;
};

} // namespace vemo::phone::efs
