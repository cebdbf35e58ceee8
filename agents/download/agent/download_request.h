// What a request of the download agent stores for its operation: the
// operation's index, the request's values and files, the boot-loader and
// CEFS request slots. Plain values, copied to the operation thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "com/com_ptr.h"
#include "interfaces/orvel_download.h"

namespace vemo::download {

// The operations ThreadProcedure dispatches.
enum OperationIndex : SHORT {
    opLocalDownload = 1,
    opRestoreToPhone = 2,
    opBackupFromPhone = 3,
    opBootLoaderOnly = 4,
    opMultiImage = 5,
    opCefsImage = 6,
};

// The 13 file names of a multi-image request, in their stored order.
enum MultiImageName : std::size_t {
    miOtpBootLoader,
    miPartition,
    miPbl,
    miZrsbl,
    miZrsblHeader,
    miOemsbl,
    miOemsblHeader,
    miModem,
    miModemHeader,
    miApps,
    miAppsHeader,
    miAppsBootLoader,
    miAppsBootLoaderHeader,
    kMultiImageNames
};

// Everything a request stores for its operation; the operation thread
// works on its own copy.
struct RequestParameters {
    com::ComPtr<IStorage> storage;
    std::string fileName;
    std::string spc;
    bool clearErrorLog = false;
    bool overrideModelCheck = false;
    bool skipReset = false;
    LONG autoRestore = 0;
    LONG allowEsnMismatch = 0;
    LONG useTunnelingDiag = 0;
    LONG useCustomArmprg = 0;
    LONG dloadArmprg = 0;
    std::array<std::string, kMultiImageNames> multiImage;
    LONG overridePrtnTable = 0;
    LONG useTrustedMode = 0;
    LONG downloadBitmask = 0;
    // The request came from the server's own user (this process, or a
    // client running as that user; taken from the call's identity when the
    // request was made): it may name any file that user can open
    // (client_files.h). Any other caller's names stay in the data folder.
    bool trustedCaller = false;
    // The agent's count of requests when this one was made: an Abort that
    // saw it cancels it if its thread has not begun.
    std::uint64_t number = 0;
};

// The files a local download found for its job (empty: none).
struct LocalDownloadJob {
    std::string hexImage;
    std::string winCeImage;
    std::string bootLoader;
    std::string pbnImage;
    std::string mbnImage;
    bool bundle = false;
};

// The image download a local job goes to: the first image found in the
// order hex, WinCE, PBN, MBN.
enum class LocalRoad { None, Hex, WinCe, Pbn, Mbn };
LocalRoad SelectLocalRoad(const LocalDownloadJob& job);

// The boot-loader and CEFS requests each have a slot: pending from the
// request until its operation ends.
struct RequestSlot {
    bool pending = false;
    std::string first; // boot loader, or CEFS image
    std::string second; // SPC, or partition file
    LONG useCustomArmprg = 0;
    LONG dloadArmprg = 0;
    // As RequestParameters::trustedCaller, for this request's names.
    bool trustedCaller = false;
};

} // namespace vemo::download
