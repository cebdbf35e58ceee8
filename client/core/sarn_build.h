// Which build of the client library the code runs in: the main program's,
// or the update and restore programs' older build (libsarn_frontends). The
// objects are the same; where the older build behaves differently, the
// command object and its text log switch on this value, which the shared
// object's build profile (client/viaserver) chooses when a context is made.
#pragma once

enum class SarnBuild {
    Main,
    Frontends,
};
