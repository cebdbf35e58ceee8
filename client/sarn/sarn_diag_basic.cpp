// The basic diagnostic functions of the flat C interface, expanded from
// sarn_diag_basic.def and sarn_sim.def, and the version function, which
// hands the record out field by field.
#include <cstring>

#include "client/sarn/sarn_frame.h"

using namespace vemo::sarn;
// Defined empty so that only the rows marked SARN_FORWARD in the two tables expand here, each into
// an extern "C" function that runs one Diag_FTM call inside withDiag; both macros are undefined
// after the tables so another family's source can define them anew.
#define SARN_FUNCTION(result, name, parameters)
#define SARN_FORWARD SARN_FORWARD_DEFINITION
#include "client/sarn/sarn_diag_basic.def"
#include "client/sarn/sarn_sim.def"
#undef SARN_FORWARD
#undef SARN_FUNCTION

namespace {

template <typename Field> void copyOut(Field* out, const Field& value)
{
    if (out != nullptr) {
        *out = value;
    }
}

// Chosen for the record's fixed-size text fields: it copies all N bytes of the array, so the
// caller's buffer must hold at least N bytes.
template <std::size_t N> void copyOut(char* out, const char (&text)[N])
{
    if (out != nullptr) {
        std::memcpy(out, text, N);
    }
}

} // namespace

extern "C" SARN_API SarnBool SARN_DIAG_VERNO_F(SarnContextHandle hResourceContext, char* sCompilationDate,
    char* sCompilationTime, char* sReleaseDate, char* sReleaseTime, char* sVersionDirectory,
    uint8_t* piStationClassMark, uint8_t* piMobileCaiRevision, uint8_t* piMobileModel,
    uint16_t* piMobileFirmwareRevision, uint8_t* piSlotCycleIndex, uint8_t* piVocoderMajorRevision,
    uint8_t* piVocoderMinorRevision)
{
    return withDiag<SarnBool>("SARN_DIAG_VERNO_F", hResourceContext, [&](Diag_FTM& diag) {
        // A short reply leaves the record as it was: zeros, never stack bytes.
        SARN_PhoneResp_Version version{};
        // When the request fails, no output is written and the function answers 0.
        if (!diag.DIAG_VERNO_F(&version)) {
            return false;
        }
        copyOut(sCompilationDate, version.compilationDate);
        copyOut(sCompilationTime, version.compilationTime);
        copyOut(sReleaseDate, version.releaseDate);
        copyOut(sReleaseTime, version.releaseTime);
        copyOut(sVersionDirectory, version.versionDirectory);
        copyOut(piStationClassMark, version.stationClassMark);
        copyOut(piMobileCaiRevision, version.mobileCaiRevision);
        copyOut(piMobileModel, version.mobileModel);
        // The cast makes Field deduce as uint16_t from both arguments, matching the output
        // pointer; with differing types the template could not deduce one Field.
        copyOut(piMobileFirmwareRevision, static_cast<std::uint16_t>(version.mobileFirmwareRevision));
        copyOut(piSlotCycleIndex, version.slotCycleIndex);
        copyOut(piVocoderMajorRevision, version.vocoderMajorRevision);
        copyOut(piVocoderMinorRevision, version.vocoderMinorRevision);
        return true;
    });
}
