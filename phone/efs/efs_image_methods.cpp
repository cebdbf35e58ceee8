// The image, factory-image and flash-parameter methods of the EFS module.
// File names come from clients and are resolved through client_files.h.
#include <system_error>

#include "com/bstr.h"
#include "com/com_error.h"
#include "phone/efs/COrvelModEfs.h"
#include "phone/efs/client_files.h"
#include "phone/efs/efs2_commands.h"
#include "phone/efs/efs2_phone_image.h"
#include "phone/efs/efs2_requests.h"
#include "phone/efs/efs_errors.h"

namespace vemo::phone::efs {

namespace {

// A client's file name resolved, or E_ACCESSDENIED. The image folder, and
// the folders of a relative name inside it, are made on first use.
HRESULT resolve(BSTR name, const ClientFilePolicy& policy, std::filesystem::path& path)
{
    // The name is judged absolute or relative before resolution, so folders are made only for a
    // relative name; an absolute name is resolved and nothing is created for it.
    const bool inFolder = !std::filesystem::path(std::string(com::bstrView(name))).is_absolute();
    // Errors from making folders are not reported by resolve; its result depends only on
    // resolveClientFile.
    std::error_code ignored;
    if (inFolder && !policy.folder.empty()) {
        // The image folder is made even if resolveClientFile then refuses the name.
        std::filesystem::create_directories(policy.folder, ignored);
    }
    auto resolved = resolveClientFile(com::bstrView(name), policy);
    if (!resolved) {
        return E_ACCESSDENIED;
    }
    // Made from the resolved path, so a relative name such as "a/b/c.bin" also gets its subfolders
    // "a/b" inside the image folder.
    if (inFolder) {
        std::filesystem::create_directories(resolved->parent_path(), ignored);
    }
    // The caller's path is written only on success; after E_ACCESSDENIED it keeps its old value.
    path = std::move(*resolved);
    return S_OK;
}

void setBstr(BSTR* out, const std::string& value)
{
    // A null out-pointer drops the value; otherwise the string already in *out is freed first, so
    // *out must hold a valid BSTR or null.
    if (out != nullptr) {
        SysFreeString(*out);
        *out = com::allocBstr(value);
    }
}

} // namespace

HRESULT COrvelModEfs::EFS2CreatePhoneImage(BSTR BootLoaderImagePath, BSTR KelbImagePath, BSTR FactoryImagePath,
    BSTR FactoryEFS2DataPath, BSTR BootRuloEfsImagePath, INT efsPartitionStartBlock, INT NoOfPages, INT /*PageSize*/,
    LONG ECCOn)
{
    const ClientFilePolicy policy = currentClientFilePolicy();
    // The image is built only when at least one output (factory image or boot rulo EFS image) is
    // given; boot loader and kelb names alone start nothing.
    const bool buildImage = !com::bstrView(FactoryImagePath).empty() || !com::bstrView(BootRuloEfsImagePath).empty();
    if (buildImage) {
        // A factory file that is named but empty cannot be the first output.
        if (FactoryImagePath != nullptr && com::bstrView(FactoryImagePath).empty()) {
            return ORVEL_E_IMAGE_OUTPUT;
        }
        PhoneImageJob job;
        if (const HRESULT hr = resolve(BootLoaderImagePath, policy, job.bootLoader); FAILED(hr)) {
            // An empty input name gives that image's own open-failure code; a non-empty name the
            // policy refuses passes E_ACCESSDENIED through.
            return com::bstrView(BootLoaderImagePath).empty() ? ORVEL_E_IMAGE_BOOT_OPEN : hr;
        }
        if (const HRESULT hr = resolve(KelbImagePath, policy, job.kelb); FAILED(hr)) {
            return com::bstrView(KelbImagePath).empty() ? ORVEL_E_IMAGE_KELB_OPEN : hr;
        }
        // The optional outputs are resolved only when given, and their job paths stay empty
        // otherwise.
        if (!com::bstrView(FactoryImagePath).empty()) {
            if (const HRESULT hr = resolve(FactoryImagePath, policy, job.factoryImage); FAILED(hr)) {
                return hr;
            }
        }
        if (!com::bstrView(BootRuloEfsImagePath).empty()) {
            if (const HRESULT hr = resolve(BootRuloEfsImagePath, policy, job.bootRuloEfs); FAILED(hr)) {
                return hr;
            }
        }
        job.efsPartitionStartBlock = efsPartitionStartBlock;
        job.pagesPerBlock = NoOfPages;
        // Only the exact value 1 turns ECC on; any other non-zero value counts as off.
        job.ecc = ECCOn == 1;
        const auto link = connection();
        if (const HRESULT hr = buildPhoneImage(job, link.Get()); FAILED(hr)) {
            return hr;
        }
    }
    // Runs after the image build or on its own, so one call can produce both; a failed build
    // returns before any dump.
    if (!com::bstrView(FactoryEFS2DataPath).empty()) {
        // The dump itself takes the phone's pages as they come; the pages
        // per block only bound a phone that never ends its image. 0 (a
        // caller that asks for the data image alone) gives the largest
        // device.
        if (NoOfPages < 0 || NoOfPages > kMaxPagesPerBlock) {
            return E_INVALIDARG;
        }
        // With NoOfPages 64 the bound is kDeviceBlocks * 64 pages; with 0 it is kDeviceBlocks *
        // kMaxPagesPerBlock.
        const int pagesPerBlock = NoOfPages == 0 ? kMaxPagesPerBlock : NoOfPages;
        std::filesystem::path path;
        if (const HRESULT hr = resolve(FactoryEFS2DataPath, policy, path); FAILED(hr)) {
            return hr;
        }
        const auto link = connection();
        // The bound is multiplied in 64 bits so the block count times pages per block cannot
        // overflow.
        return dumpFactoryImageTo(link.Get(), path, ECCOn == 1,
            std::uint64_t{kDeviceBlocks} * static_cast<std::uint64_t>(pagesPerBlock));
    }
    return S_OK;
}

HRESULT COrvelModEfs::EFS2CalculateBootLoaderRuloLengthInBlocks(BSTR ruloFileName, INT devPages, INT devPageSize,
    ULONG* bootRuloLengthInBlocks)
{
    if (bootRuloLengthInBlocks == nullptr) {
        return E_POINTER;
    }
    std::filesystem::path path;
    if (const HRESULT hr = resolve(ruloFileName, currentClientFilePolicy(), path); FAILED(hr)) {
        // An empty name maps to the boot-open code as in EFS2CreatePhoneImage; a refused name
        // passes E_ACCESSDENIED through.
        return com::bstrView(ruloFileName).empty() ? ORVEL_E_IMAGE_BOOT_OPEN : hr;
    }
    return bootLoaderRuloLengthInBlocks(path, devPages, devPageSize, *bootRuloLengthInBlocks);
}

HRESULT COrvelModEfs::EFS2GetNandDeviceSpecs(LONG* NoOfBlocks, INT* NoOfPages, INT* PageSize, INT* MakerId,
    INT* DeviceId, BSTR* DeviceName)
{
    const auto link = connection();
    // The link is checked before any query, so a missing connection gives
    // ORVEL_E_EFS_NO_CONNECTION and writes no outputs.
    if (!link) {
        return ORVEL_E_EFS_NO_CONNECTION;
    }
    DevInfo specs;
    if (const HRESULT hr = efs2NandSpecs(link.Get(), specs); FAILED(hr)) {
        return hr;
    }
    // Every output is optional here; the values are narrowed to the signed COM types.
    if (NoOfBlocks != nullptr) {
        *NoOfBlocks = static_cast<LONG>(specs.totalBlocks);
    }
    if (NoOfPages != nullptr) {
        *NoOfPages = static_cast<INT>(specs.pagesPerBlock);
    }
    if (PageSize != nullptr) {
        *PageSize = static_cast<INT>(specs.pageSize);
    }
    if (MakerId != nullptr) {
        *MakerId = static_cast<INT>(specs.makerId);
    }
    if (DeviceId != nullptr) {
        *DeviceId = static_cast<INT>(specs.deviceId);
    }
    setBstr(DeviceName, specs.deviceName);
    return S_OK;
}

HRESULT COrvelModEfs::GetFlashParameters(ULONG* pTotalNoOfBlocks, ULONG* pNoOfPagesPerBlock, ULONG* pPageSize,
    ULONG* pTotalPageSize, ULONG* pMfgId, ULONG* pDeviceId, ULONG* pDeviceType, BSTR* pDeviceName)
{
    // Unlike EFS2GetNandDeviceSpecs, every output is required, and *pDeviceName is overwritten
    // without freeing what it held.
    if (pTotalNoOfBlocks == nullptr || pNoOfPagesPerBlock == nullptr || pPageSize == nullptr
        || pTotalPageSize == nullptr || pMfgId == nullptr || pDeviceId == nullptr || pDeviceType == nullptr
        || pDeviceName == nullptr) {
        return E_POINTER;
    }
    try {
        CEfs2DevInfoRequest request;
        // Query reports failure by throwing, and the catch turns that into an HRESULT; outputs are
        // written only after it returns, so a failed query leaves them all untouched.
        const DevInfo info = request.Query(port().Get());
        *pTotalNoOfBlocks = info.totalBlocks;
        *pNoOfPagesPerBlock = info.pagesPerBlock;
        *pPageSize = info.pageSize;
        *pTotalPageSize = info.totalPageSize;
        *pMfgId = info.makerId;
        *pDeviceId = info.deviceId;
        *pDeviceType = info.deviceType;
        *pDeviceName = com::allocBstr(info.deviceName);
        return S_OK;
    } catch (...) {
        return com::hresultFromCurrentException();
    }
}

HRESULT COrvelModEfs::GetFlashParametersEx(BSTR Path, BSTR* pDeviceName, ULONG* pMfgId, ULONG* pDeviceId,
    ULONG* pFSBlocks, ULONG* pTotBlks, ULONG* pPgPerBlk, ULONG* pPgSize, ULONG* pBusWidth, BSTR* pFlashType)
{
    // Copied once and sent with every sub-query below.
    const std::string path(com::bstrView(Path));
    const auto unit = port();
    try {
        if (pDeviceName != nullptr) {
            *pDeviceName = com::allocBstr(CEfs2ExtInfoTextRequest().Query(unit.Get(), path, 0, 0));
        }
        struct Number {
            ULONG* out;
            ULONG query;
            ULONG subIndex;
        };
        // Each entry pairs an output with a query number and sub-index; maker and device id share
        // query 1 with sub-indices 0 and 1, while the text queries 0 and 7 give the name and flash
        // type.
        const Number numbers[] = {{pMfgId, 1, 0}, {pDeviceId, 1, 1}, {pFSBlocks, 2, 0}, {pTotBlks, 3, 0},
            {pPgPerBlk, 4, 0}, {pPgSize, 5, 0}, {pBusWidth, 6, 0}};
        // One request per non-null output; a throw part-way leaves earlier outputs filled,
        // including an allocated *pDeviceName.
        for (const auto& number : numbers) {
            if (number.out != nullptr) {
                *number.out = CEfs2ExtInfoValueRequest().Query(unit.Get(), path, number.query, number.subIndex);
            }
        }
        if (pFlashType != nullptr) {
            *pFlashType = com::allocBstr(CEfs2ExtInfoTextRequest().Query(unit.Get(), path, 7, 0));
        }
        return S_OK;
    } catch (...) {
        return com::hresultFromCurrentException();
    }
}

} // namespace vemo::phone::efs
