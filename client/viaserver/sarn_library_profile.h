// The build profile of the phone library: what the main program's build and
// the front ends' older build set differently. A program links exactly one
// profile library (vemo_sarn_profile_main or vemo_sarn_profile_frontends), which
// defines sarnLibraryProfile(); the library's code is the same for both.
#pragma once

#include <cstddef>
#include <string_view>

#include "client/core/sarn_build.h"
#include "client/core/sarn_types.h"

struct SarnLibraryProfile {
    // Contexts that may be open at once (the table's size).
    unsigned maxContexts;
    // SARN_GetLibraryVersion's texts; each fits 21 bytes with its zero.
    const char* serverVersionText;
    const char* directVersionText;
    // How the command objects of the library's contexts behave.
    SarnBuild build;
};

inline constexpr unsigned kSarnMaxContexts = 50;
inline constexpr std::size_t kSarnVersionTextSize = SARN_LIBRARY_VERSION_SIZE;

constexpr bool isValidProfile(const SarnLibraryProfile& profile)
{
    return profile.maxContexts > 0 && profile.maxContexts <= kSarnMaxContexts
        && std::string_view(profile.serverVersionText).size() < kSarnVersionTextSize
        && std::string_view(profile.directVersionText).size() < kSarnVersionTextSize;
}

// The two builds side by side, so that what sets them apart reads in one place;
// each profile library's sarnLibraryProfile() returns its own.
inline constexpr SarnLibraryProfile kSarnMainProfile{50, "SARN V04.22,VEMO", "SARN V04.22,DORMIKAS", SarnBuild::Main};
inline constexpr SarnLibraryProfile kSarnFrontendsProfile{20, "SARN V04.15,VEMO", "SARN V04.15,DORMIKAS",
    SarnBuild::Frontends};
static_assert(isValidProfile(kSarnMainProfile));
static_assert(isValidProfile(kSarnFrontendsProfile));

const SarnLibraryProfile& sarnLibraryProfile();
