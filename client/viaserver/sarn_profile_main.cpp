// The main program's build of the phone library.
#include "client/viaserver/sarn_library_profile.h"

namespace {

constexpr SarnLibraryProfile kMainProfile{50, "SARN V04.22,VEMO", "SARN V04.22,DORMIKAS", SarnBuild::Main};
static_assert(isValidProfile(kMainProfile));

} // namespace

const SarnLibraryProfile& sarnLibraryProfile()
{
    return kMainProfile;
}
