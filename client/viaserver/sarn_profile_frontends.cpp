// The update and restore programs' build of the phone library: the older
// build with the smaller context table and its own version texts.
#include "client/viaserver/sarn_library_profile.h"

namespace {

constexpr SarnLibraryProfile kFrontendsProfile{20, "SARN V04.15,VEMO", "SARN V04.15,DORMIKAS", SarnBuild::Frontends};
static_assert(isValidProfile(kFrontendsProfile));

} // namespace

const SarnLibraryProfile& sarnLibraryProfile()
{
    return kFrontendsProfile;
}
