#include "platform/version.h"

/* The record a binary carries: kept by the linker although nothing but
 * vemo_build_version reads it. */
__attribute__((section(".vemo.version"), used)) static const char versionRecord[] = VEMO_BUILD_VERSION;

const char* vemo_build_version(void)
{
    return versionRecord;
}
