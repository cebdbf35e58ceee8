// The main program's build of the phone library.
#include "client/viaserver/sarn_library_profile.h"

const SarnLibraryProfile& sarnLibraryProfile()
{
    return kSarnMainProfile;
}
