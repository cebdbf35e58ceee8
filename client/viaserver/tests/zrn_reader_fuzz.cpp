// Fuzz target over the backup-file readers: any bytes are taken as a ZRN
// file and walked the way a restore and the phone models walk one (the
// frame read-only, every configuration, every record, named stream, EFS
// entry and EFS backup file), then written into read/write without a
// commit. Nothing may crash, hang or read out of bounds.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "agents/download/backup/CEfsBackupStorage.h"
#include "agents/download/backup/CZrnPhoneStorage.h"
#include "client/viaserver/PhoneStorage.h"
#include "com/memory_stream.h"

namespace {

using vemo::com::ComPtr;

// Bounds on how much of a large crafted file one input walks.
constexpr int kMaxConfigurations = 8;
constexpr int kMaxElements = 256;

ComPtr<IStream> newStream()
{
    ComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf());
    return stream;
}

void readConfiguration(IStorage* configuration)
{
    CZrnPhoneStorage zrn;
    if (!zrn.Attach(configuration, true)) {
        return;
    }
    zrn.CountRecords();
    const int items = zrn.CountItems();
    for (int position = 0; position < items && position < kMaxElements; ++position) {
        WORD item = 0;
        if (!zrn.GetItemNumber(static_cast<DWORD>(position), &item)) {
            continue;
        }
        const int indexes = zrn.CountIndexes(item);
        for (int at = 0; at < indexes && at < kMaxElements; ++at) {
            BYTE data[CZrnPhoneStorage::kItemDataSize];
            WORD status = 0;
            WORD index = 0;
            zrn.ReadItemAt(static_cast<DWORD>(at), item, data, &status, &index);
        }
    }
    vemo::backup::ZrnMobileProperties properties;
    zrn.ReadMobileProperties(properties);
    std::vector<BYTE> mask;
    zrn.ReadFeatureMask(mask, 54);
    BYTE buffer[64];
    zrn.ReadFeatureMaskInto(buffer, sizeof buffer);
    zrn.GetFeatureMaskLength();
    const int lists = zrn.CountRoamingLists();
    for (int position = 0; position < lists && position < kMaxElements; ++position) {
        DWORD nam = 0;
        if (zrn.GetRoamingNam(static_cast<DWORD>(position), &nam)) {
            zrn.ReadRoamingList(newStream().Get(), nam);
        }
    }
    zrn.ReadDialingPlan(newStream().Get());
    zrn.ReadCarrierBranding(newStream().Get());
    const int files = zrn.CountEfsFiles();
    for (int position = 0; position < files && position < kMaxElements; ++position) {
        DWORD entry = 0;
        std::string path;
        if (zrn.GetEfsEntryNumber(static_cast<DWORD>(position), &entry)
            && zrn.ReadEfsFile(newStream().Get(), path, entry)) {
            zrn.FindEfsFile(newStream().Get(), path.c_str());
        }
    }
    zrn.Detach(true);

    CEfsBackupStorage backup;
    if (backup.Open(configuration)) {
        for (DWORD entry = 0; entry < static_cast<DWORD>(kMaxElements); ++entry) {
            std::string path;
            if (!backup.GetFileName(entry, path)) {
                break;
            }
            WORD attributes = 0;
            DWORD date = 0;
            backup.GetFile(path.c_str(), newStream().Get(), &attributes, nullptr, nullptr, &date);
        }
    }
}

// Writes into the configuration as a backup would; the file is closed
// without a commit, so nothing reaches the disk.
void writeConfiguration(IStorage* configuration)
{
    CZrnPhoneStorage zrn;
    if (!zrn.Attach(configuration, false)) {
        return;
    }
    const BYTE data[CZrnPhoneStorage::kItemDataSize] = {1};
    WORD status = 0;
    zrn.WriteItem(71, data, &status, 0);
    zrn.AddEfsFile(newStream().Get(), "/fuzz");
    zrn.CommitAll();
    zrn.Detach(false);
    CEfsBackupStorage backup;
    if (backup.Open(configuration)) {
        backup.AddFile("fuzz/file", newStream().Get(), 0, 0, 0, 0);
    }
}

// The file that each input is written to, in a private folder removed
// when the process ends.
class InputFile {
public:
    InputFile()
    {
        char folder[] = "/tmp/vemo-zrn-fuzz-XXXXXX";
        if (mkdtemp(folder)) {
            folder_ = folder;
            path_ = folder_ + "/input.zrn";
        }
    }
    ~InputFile()
    {
        if (!folder_.empty()) {
            unlink(path_.c_str());
            rmdir(folder_.c_str());
        }
    }
    const std::string& path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
};

const std::string& inputPath()
{
    static const InputFile file;
    return file.path();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = inputPath();
    if (path.empty()) {
        return 0;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) {
        return 0;
    }
    std::vector<std::pair<WORD, std::string>> configurations;
    {
        PhoneStorage frame;
        if (!frame.OpenFileReadOnly(path.c_str())) {
            return 0;
        }
        frame.CountModels();
        WORD model = 0;
        std::string name;
        for (DWORD index = 0; index < kMaxConfigurations && frame.GetConfiguration(index, &model, &name); ++index) {
            configurations.emplace_back(model, name);
        }
        frame.Close(false);
    }
    for (const auto& [model, name] : configurations) {
        PhoneStorage frame;
        if (frame.OpenFileReadOnly(path.c_str()) && frame.SelectConfiguration(model, name.c_str())) {
            readConfiguration(frame.GetConfigurationStorage().Get());
        }
        frame.Close(false);
    }
    if (!configurations.empty()) {
        PhoneStorage frame;
        if (frame.OpenForRead(path.c_str(), configurations.front().first, configurations.front().second.c_str())) {
            writeConfiguration(frame.GetConfigurationStorage().Get());
        }
        frame.Close(false);
    }
    return 0;
}
