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

const SarnLibraryProfile& sarnLibraryProfile();
