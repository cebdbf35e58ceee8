// The update and restore programs' build of the phone library: the older
// build with the smaller context table and its own version texts.
#include "client/viaserver/sarn_library_profile.h"

const SarnLibraryProfile& sarnLibraryProfile()
{
    return kSarnFrontendsProfile;
}
