/*
 * The build's version ("0.1.0", the project's version in the top-level
 * CMakeLists.txt), as every program's --version prints it. The same text
 * sits, NUL-terminated, in the ELF section ".vemo.version" of each program
 * that links this library, so `objcopy --dump-section` or `readelf -p`
 * read it from a binary that is not run. Plain C, so that the C programs on
 * libsarn print the same version.
 */
#ifndef VEMO_PLATFORM_VERSION_H
#define VEMO_PLATFORM_VERSION_H

#ifdef __cplusplus
extern "C" {
#endif

/* The version text; static storage, never NULL. */
const char* vemo_build_version(void);

#ifdef __cplusplus
}
#endif

#endif
