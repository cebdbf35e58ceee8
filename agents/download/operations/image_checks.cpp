/*
 * Checks an image against the phone before flashing. The model check accepts the wildcard model or
 * an exact match. The hardware rule only limits model 13 phones given a "CN" image with a third
 * character from '3' up, and reads the vocoder revision only then. The family check asks the
 * image's header selector for its format: an ARM header gives the family directly, while an Intel
 * header's model number is mapped through the local table.
 */
#include "agents/download/operations/image_checks.h"

#include "agents/download/image/CImageHeaderFormat.h"
#include "agents/download/image/CImageHeaderSelector.h"
#include "agents/download/image/CPhoneImage.h"
#include "platform/ascii_case.h"

namespace imagecheck {

namespace {

// Only phones of this model face the hardware rule; every other model passes.
constexpr DWORD kRestrictedModel = 13;
constexpr DWORD kRequiredVocoderRevision = 12;

struct ModelFamily {
    BYTE model;
    BYTE family;
};

// Banner images carry only a model number; these are the families of the
// models that have one (family 0: the model names none).
constexpr ModelFamily kModelFamilies[] = {
    {7, 7},
    {11, 7},
    {12, 7},
    {19, 7},
    {20, 7},
    {23, 7},
    {8, 8},
    {13, 8},
    {15, 8},
    {16, 8},
    {26, 8},
    {27, 8},
    {14, 14},
    {17, 14},
    {18, 14},
    {21, 21},
    {22, 21},
    {29, 0},
    {30, 0},
    {31, 0},
    {32, 0},
    {34, 0},
};

} // namespace

bool CheckImageModel(DWORD phoneModel, DWORD imageModel)
{
    return imageModel == kAnyModel || imageModel == phoneModel;
}

bool CheckHardwareCompatibility(DWORD mobileModel, const std::function<DWORD()>& vocoderMajorRevision,
    const std::string& imagePath, bool skip)
{
    if (skip || mobileModel != kRestrictedModel) {
        return true;
    }
    // Strips the directory with either separator, so "C:\img\CN4x.hex" gives "CN4x.hex"; a path
    // without one is used whole.
    std::string::size_type slash = imagePath.find_last_of("\\/");
    std::string name = slash == std::string::npos ? imagePath : imagePath.substr(slash + 1);
    // Too short to carry the "CN" prefix, so the rule cannot apply.
    if (name.size() < 3) {
        return true;
    }
    using vemo::platform::upperAscii;
    // Compared as a signed byte, so bytes from 0x80 up count as below '3'.
    auto third = static_cast<signed char>(upperAscii(name[2]));
    if (upperAscii(name[0]) != 'C' || upperAscii(name[1]) != 'N' || third < '3') {
        return true;
    }
    // The only call of the reader, so its cost or exceptions arise just for restricted images.
    return vocoderMajorRevision() == kRequiredVocoderRevision;
}

int FamilyOfModel(DWORD model)
{
    for (const ModelFamily& entry : kModelFamilies) {
        if (entry.model == model) {
            return entry.family;
        }
    }
    // -1 keeps an unlisted model apart from family 0.
    return -1;
}

bool CheckImageFamily(DWORD phoneFamily, CPhoneImage& image, DWORD& imageFamily)
{
    CImageHeaderSelector& selector = image.GetHeaderSelector();
    int kind = selector.Select();
    if (kind == CImageHeaderFormat::kArm) {
        imageFamily = selector.GetFormat()->GetTargetId(image);
        return imageFamily == phoneFamily;
    }
    if (kind == CImageHeaderFormat::kIntel) {
        int family = FamilyOfModel(selector.GetFormat()->GetModel(image));
        // Unknown model: fails and leaves imageFamily as it was.
        if (family < 0) {
            return false;
        }
        imageFamily = static_cast<DWORD>(family);
        // Family 0 is stored but never matches, not even a phone family of 0.
        return family != 0 && imageFamily == phoneFamily;
    }
    return false;
}

} // namespace imagecheck
