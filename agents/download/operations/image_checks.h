// The checks the local download makes before it flashes an image: the
// image's model number and family against the phone's, and one hardware
// rule. The phone's values come from the caller (the agent reads them from
// the phone-info module and lets its failures pass as exceptions). No
// state; the operation's thread.
#pragma once

#include <functional>
#include <string>

#include "platform/win32_types.h"

class CPhoneImage;

namespace imagecheck {

// Image model 255 fits every phone.
inline constexpr DWORD kAnyModel = 255;

// True when the image's model fits the phone's model.
bool CheckImageModel(DWORD phoneModel, DWORD imageModel);

// True unless a phone of model 13 gets an image whose file name begins
// with "CN" and a third character from '3' up and the phone's vocoder
// major revision (read only then) is not 12. `skip` passes everything.
bool CheckHardwareCompatibility(DWORD mobileModel, const std::function<DWORD()>& vocoderMajorRevision,
    const std::string& imagePath, bool skip);

// Compares the image's family (from its header: the DREL target id, or
// the family of the banner's model number) with the phone's. imageFamily
// receives the family found (0 for the model numbers without one; left
// alone for an unknown model or format).
bool CheckImageFamily(DWORD phoneFamily, CPhoneImage& image, DWORD& imageFamily);

// The family of a banner model number; -1 without one (out stays
// unchanged), 0 for the models that name none (out = 0).
int FamilyOfModel(DWORD model);

} // namespace imagecheck
