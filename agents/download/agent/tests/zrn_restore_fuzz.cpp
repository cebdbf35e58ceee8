// The records a restore takes from a backup file, planted raw as a damaged
// or foreign file could hold them, then read the way the restore reads
// them: the ESN check on the mobile properties, every NV record of every
// item with the conversion for the phone's feature mask, the roaming lists,
// the dialing plan, the EFS file entries and the PDP-profile version. An
// input is a run of elements, each
//   byte 0   what: 0 an NV record, 1 the mobile properties, 2 the feature
//            mask, 3 a roaming list, 4 an EFS file entry, 5 the phone's
//            feature mask, 6 a stream of any name, 7 the dialing plan
//   byte 1-2 a number (the item, the NAM, the entry; little-endian)
//   byte 3   a second number (the record's index)
//   byte 4   how many bytes follow (cut at the end)
// A record's conversion keeps its NAM byte and its data inside the record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/backup/CZrnPhoneStorage.h"
#include "agents/download/backup/backup_streams.h"
#include "agents/download/operations/nv_conversions.h"
#include "com/memory_stream.h"

namespace {

using vemo::com::ComPtr;

std::string numbered(unsigned value, const char* prefix = "")
{
    char name[32];
    std::snprintf(name, sizeof name, "%s%08u", prefix, value);
    return name;
}

ComPtr<IStorage> child(IStorage* parent, const std::string& name)
{
    ComPtr<IStorage> storage;
    if (FAILED(parent->OpenStorage(name.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
            storage.GetAddressOf()))) {
        parent->CreateStorage(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
            storage.ReleaseAndGetAddressOf());
    }
    return storage;
}

void plant(IStorage* storage, const std::string& name, const std::uint8_t* bytes, std::size_t size)
{
    if (storage == nullptr) {
        return;
    }
    ComPtr<IStream> stream;
    if (SUCCEEDED(storage->CreateStream(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
            stream.GetAddressOf()))) {
        ULONG written = 0;
        stream->Write(bytes, static_cast<ULONG>(size), &written);
        stream->Commit(STGC_DEFAULT);
    }
    storage->Commit(STGC_DEFAULT);
}

ComPtr<IStream> newStream()
{
    ComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf());
    return stream;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ComPtr<IStorage> root;
    if (FAILED(CreateStorageInMemory(STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, root.GetAddressOf()))) {
        return 0;
    }
    ComPtr<IStorage> configuration = child(root.Get(), "default");
    if (!configuration) {
        return 0;
    }
    nvconvert::FeatureMask phoneMask{};
    for (std::size_t at = 0; at + 5 <= size;) {
        const std::uint8_t what = data[at] % 8;
        const unsigned number = data[at + 1] | (data[at + 2] << 8);
        const unsigned second = data[at + 3];
        const std::size_t length = std::min<std::size_t>(data[at + 4], size - at - 5);
        const std::uint8_t* bytes = data + at + 5;
        at += 5 + length;
        switch (what) {
        case 0: plant(child(configuration.Get(), numbered(number)).Get(), numbered(second), bytes, length); break;
        case 1: plant(configuration.Get(), vemo::backup::kMobilePropertiesName, bytes, length); break;
        case 2: plant(configuration.Get(), vemo::backup::kFeatureMaskName, bytes, length); break;
        case 3: plant(configuration.Get(), CZrnPhoneStorage::GetRoamingListName(number), bytes, length); break;
        case 4: plant(child(configuration.Get(), "EFS_FILES").Get(), numbered(number, "EFS_"), bytes, length); break;
        case 5: std::copy_n(bytes, std::min<std::size_t>(length, sizeof phoneMask), phoneMask); break;
        case 6:
            plant(configuration.Get(), std::string(reinterpret_cast<const char*>(bytes), length), nullptr, 0);
            break;
        default: plant(configuration.Get(), vemo::backup::kDialingPlanName, bytes, length); break;
        }
    }
    configuration->Commit(STGC_DEFAULT);

    vemo::download::CheckBackupEsn(0x1234ABCD, configuration.Get(), false);
    vemo::download::CheckBackupEsn(std::nullopt, configuration.Get(), true);
    const auto log = [](const std::string&) {};
    CZrnPhoneStorage zrn;
    if (zrn.Attach(configuration.Get(), true)) {
        zrn.CountRecords();
        const int items = zrn.CountItems();
        for (int position = 0; position < items && position < 64; ++position) {
            WORD stored = 0;
            if (!zrn.GetItemNumber(static_cast<DWORD>(position), &stored)) {
                continue;
            }
            BYTE record[CZrnPhoneStorage::kItemDataSize] = {};
            WORD length = 0;
            WORD index = 0;
            for (DWORD at = 0; at < 64 && zrn.ReadItemAt(at, stored, record, &length, &index); ++at) {
                WORD item = stored;
                nvconvert::NvData converted;
                std::copy_n(record, sizeof converted, converted);
                nvconvert::ConvertNvItem(item, converted, phoneMask, log);
                if (converted[0] != record[0]) {
                    std::abort(); // the NAM byte never changes
                }
            }
        }
        const int lists = zrn.CountRoamingLists();
        for (int position = 0; position < lists && position < 16; ++position) {
            DWORD nam = 0;
            if (zrn.GetRoamingNam(static_cast<DWORD>(position), &nam)) {
                zrn.ReadRoamingList(newStream().Get(), nam);
            }
        }
        const int files = zrn.CountEfsFiles();
        for (int position = 0; position < files && position < 16; ++position) {
            DWORD entry = 0;
            std::string path;
            if (zrn.GetEfsEntryNumber(static_cast<DWORD>(position), &entry)
                && zrn.ReadEfsFile(newStream().Get(), path, entry) && path.size() > 259) {
                std::abort(); // a stored path is at most 259 bytes
            }
        }
        zrn.ReadDialingPlan(newStream().Get());
        vemo::backup::ZrnMobileProperties properties;
        zrn.ReadMobileProperties(properties);
        std::vector<BYTE> mask;
        zrn.ReadFeatureMask(mask, nvconvert::kFeatureMaskSize);
        zrn.Detach(false);
    }
    nvconvert::ReadZrnPdpVersion(configuration.Get(), log);
    return 0;
}
