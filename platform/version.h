/*
 * The build's version ("0.1.0", the project's version in the top-level
 * CMakeLists.txt), as every program's --version prints it. Each program and
 * shared object that links this library carries a version record in its ELF
 * section ".vemo.version", so `objcopy --dump-section` or
 * platform/version_record.h read it from a binary that is not run. Plain C,
 * so that the C programs on libsarn print the same version.
 *
 * The record (little-endian, 4-byte aligned):
 *   magic "VEMOVER\1" (8 bytes), total size u32,
 *   fixed file version u32 x 2 and fixed product version u32 x 2 (each
 *   pair: major << 16 | minor, build << 16 | private),
 *   the version text ending in a zero byte,
 *   the string table: its key "040904b0" and a zero byte, then pairs of
 *   name and value, each ending in a zero byte, closed by an empty name.
 *   Names: FileVersion, ProductVersion, CompanyName, FileDescription,
 *   InternalName, LegalCopyright, OriginalFilename, ProductName, Comments,
 *   LegalTrademarks, PrivateBuild, SpecialBuild.
 */
#ifndef VEMO_PLATFORM_VERSION_H
#define VEMO_PLATFORM_VERSION_H

#define VEMO_VERSION_MAGIC "VEMOVER\1"

#ifdef __cplusplus
extern "C" {
#endif

/* The version text; static storage, never NULL. */
const char* vemo_build_version(void);

#ifdef __cplusplus
}
#endif

#endif
