// The multi-image set's numbers by name: the bits of a request's download
// bit mask (one per file), the open modes (image types) the programmer is
// given, and the hello the multi-image and CEFS downloads send. The images'
// rows (texts, codes, bits and modes together) are in
// image_download_steps.cpp. Constant data; any thread.
#pragma once

#include "platform/win32_types.h"

namespace vemo::download {

// The bits of `downloadBitmask`; bits 0x2000 and above are not used.
namespace mibit {
inline constexpr LONG kPartition = 0x001;
inline constexpr LONG kPbl = 0x002;
inline constexpr LONG kZrsbl = 0x004;
inline constexpr LONG kZrsblHeader = 0x008;
inline constexpr LONG kOemsbl = 0x010;
inline constexpr LONG kOemsblHeader = 0x020;
inline constexpr LONG kModem = 0x040;
inline constexpr LONG kModemHeader = 0x080;
inline constexpr LONG kApps = 0x100;
inline constexpr LONG kAppsHeader = 0x200;
inline constexpr LONG kOtpBootLoader = 0x400;
inline constexpr LONG kAppsBootLoader = 0x800;
inline constexpr LONG kAppsBootLoaderHeader = 0x1000;

// The bits each request method clears from the mask it is given: those
// of the files it does not carry.
inline constexpr LONG kClearedByMIStartDownload = kOtpBootLoader | kAppsBootLoader | kAppsBootLoaderHeader;
inline constexpr LONG kClearedByOTPStartDownload = kAppsBootLoader | kAppsBootLoaderHeader;
inline constexpr LONG kClearedByMIStartDownload2 = kOtpBootLoader;
} // namespace mibit

// The open modes given to OpenMultiImage, also the imageType of the
// MIStartDownload event. A header file goes with its image's open.
enum MultiImageOpenMode : BYTE {
    openPbl = 1,
    openZrsblHeader = 2,
    openZrsbl = 3,
    openOemsbl = 4,
    openModem = 5,
    openApps = 6,
    openOtpBootLoader = 7,
    openCefs = 9,
    openAppsBootLoader = 10,
};

// What a streaming download asks for in its handshake (the hello request).
struct StreamingHandshake {
    DWORD featureMask;
    BYTE minimumVersion;
    BYTE maximumVersion;
};
// The multi-image and CEFS downloads: feature mask 9, protocol version 3.
inline constexpr StreamingHandshake kMultiImageHandshake{9, 3, 3};
// The boot loader download: feature mask 3, protocol version 2.
inline constexpr StreamingHandshake kBootLoaderHandshake{3, 2, 2};

// Which streaming protocol object a download writes its images with.
enum class StreamingWriter {
    standard, // the protocol's own write, boot-loader progress
    multiImage, // each image whole, MIDownloadProgress
};

} // namespace vemo::download
