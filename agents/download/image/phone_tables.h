// The constant tables behind CPhoneProperties: model properties, the
// programmers per chip family, per chip-type index and per model, and the
// fixed programmer names. The values are this system's own; only their
// layout and the rules that read them are fixed.
#pragma once

#include <span>

#include "platform/win32_types.h"

namespace vemo::image::tables {

struct ModelProperties {
    DWORD model;
    DWORD flashType; // 1 NOR, 2 NAND
    DWORD modelClass; // 1 to 4
    DWORD chipFamily; // 1 to 19
};

struct FamilyProgrammers {
    DWORD chipFamily;
    const char* nand[4]; // by variant 1 to 4; null where there is none
    const char* nor[4];
};

struct Programmer {
    const char* file;
    bool nand;
    bool multiImage;
};

struct ModelProgrammer {
    DWORD firstModel;
    DWORD lastModel;
    Programmer programmer;
};

// Sorted by model number.
std::span<const ModelProperties> modelProperties();
std::span<const FamilyProgrammers> familyProgrammers();
// Index i (1 to 22) is dloadArmprg i; index 0 is the default row.
std::span<const Programmer> chipTypeProgrammers();
std::span<const ModelProgrammer> modelProgrammers();

extern const char* const kDefaultProgrammer;
extern const char* const kMspProgrammer;
extern const char* const kBannerProgrammer;

} // namespace vemo::image::tables
