// What the simulated phone is and what it currently does: its identity
// (version record, build id, ESN through the NV store), its settings (SPC,
// supported request forms, reboot time) and its state (personality, online
// or offline, DIP switches). Owned by the phone engine; handlers reach it
// through their exchange under the engine's lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/bytes.h"
#include "sim/efs2_file_system.h"
#include "sim/flash_state.h"
#include "sim/factory_test_state.h"
#include "sim/log_settings.h"
#include "sim/nv_store.h"
#include "sim/phone_memory.h"
#include "sim/prl_store.h"
#include "sim/sim_card.h"

namespace vemo::sim {

// Which personality answers: a data phone that only takes AT commands, the
// diagnostic protocol, the boot loader's download protocol, the streaming
// flash programmer a flashable phone starts from its boot loader, or
// nothing at all while the phone reboots.
enum class PhoneMode { Data, Diagnostic, Download, Off, Programmer };

const char* phoneModeName(PhoneMode mode);

// The version reply's fields (command 0); texts are cut or zero-padded.
struct VersionInfo {
    std::string compileDate = "Mar 04 2024"; // 11 characters
    std::string compileTime = "10:15:00"; // 8
    std::string releaseDate = "Mar 04 2024"; // 11
    std::string releaseTime = "10:15:00"; // 8
    std::string versionDirectory = "vemosim1"; // 8
    std::uint8_t stationClassMark = 0x3A;
    std::uint8_t caiRevision = 6;
    std::uint8_t model = 0x5E;
    std::uint16_t firmwareRevision = 0x0103;
    std::uint8_t slotCycleIndex = 2;
    std::uint8_t vocoderMajor = 1;
    std::uint8_t vocoderMinor = 4;
};

// The longest software build text the control channel and the command line set.
inline constexpr std::size_t kLongestBuildText = 255;

// The extended build id reply's fields (command 124).
struct BuildId {
    std::uint32_t hardwareVersion = 0x00010203;
    std::uint32_t mobileModel = 0x5E;
    std::string softwareRevision = "VEMOSIM-1.0.3";
    std::string modelName = "PHONESIM";
};

// What a GSM phone reports in its status reply (subsystem 8, command 1).
struct GsmIdentity {
    Bytes imei{0x08, 0x49, 0x06, 0x10, 0x32}; // 5 bytes
    Bytes imsi{0x08, 0x29, 0x01, 0x01, 0x00, 0x00, 0x00, 0x10, 0x32}; // 9 bytes
    Bytes locationArea{0x32, 0xF4, 0x51, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x00}; // 9 bytes
    std::uint16_t cellId = 0x1A2B;
    std::uint8_t systemMode = 3;
};

// The phone's error record (command 42) as the phone keeps it, 264 bytes.
inline constexpr std::size_t kErrorRecordSize = 264;
Bytes defaultErrorRecord();
// 24 mask bytes with the newer roaming-list format bit (byte 21, bit 3).
Bytes defaultFeatureMask();
// The longest feature query mask a phone answers with.
inline constexpr std::size_t kMaxFeatureMask = 54;

// Which file-system requests the phone answers: none, the older operation
// request (0x59) or EFS2 (subsystem 19).
enum class EfsProtocol { None, Old, Efs2 };

// How the phone answers the older protocol's directory iteration: an entry
// per request (status 0), "ask again" (20) before every entry, or no
// iteration at all (10), which leaves the single-reply listing.
enum class OldIteration { Entries, AskAgain, Unsupported };

// How the phone answers its in-phone NV backup request (128, 55, 0): the
// header at once and the delayed responses after it (Answered); the header
// with a failing status and nothing after it (Refused); the header at once
// and the one response only after nvBackupLateTime, later than a host
// waits (Late).
enum class NvBackupAnswer { Answered, Refused, Late };

// A file system mounted at a path, as statfs reports it.
struct EfsMount {
    std::string path; // "/mmc1"
    std::uint32_t id = 0;
    std::uint32_t blockSize = 512;
    std::uint32_t totalBlocks = 0;
    std::uint32_t availableBlocks = 0;
};

struct PhoneConfig {
    EfsProtocol efsProtocol = EfsProtocol::Efs2;
    OldIteration oldIteration = OldIteration::Entries;
    // The capacity of the phone's own file system ("/") in blocks of 512
    // bytes (65536: 32 MiB).
    std::uint32_t efsTotalBlocks = 65536;
    // A flashable phone whose image partition was written comes back from
    // the programmer's reset as a fresh phone: NV store freshNv, an empty
    // file system (off by default).
    bool freshAfterImage = false;
    NvStore freshNv;
    // File systems beside the phone's own ("/", id 1): memory cards.
    std::vector<EfsMount> efsMounts;
    // The EFS2 factory image the phone hands out page by page (512 bytes
    // each).
    std::vector<Bytes> factoryPages;
    PhoneMode bootMode = PhoneMode::Diagnostic; // the mode after power-on and reset
    VersionInfo version;
    BuildId buildId;
    std::string spc = "000000";
    // The phone refuses SPC entry in its present mode (answers 0x42).
    bool spcRefusedInMode = false;
    // The roaming-list format the phone keeps (None: no PRL transfer, the
    // requests are unknown to it) and how many NAMs it has.
    PrlKind prlFormat = PrlKind::Is683A;
    std::uint8_t namCount = 2;
    std::uint16_t dipSwitches = 0;
    // The status request 0x0C: phones without it refuse it with a
    // bad-command reply, and callers fall back to the subsystem probes.
    bool statusRequest = true;
    // The rate request 0x5C 0x01 <rate>: a phone that takes it answers
    // 0x5C 0x01 0x01 and hears the new rate from then on; one without it
    // answers 0x5C 0x01 0x00 and stays where it is.
    bool rateSwitch = true;
    // Factory-test requests in their two forms: type 75 (subsystem 11) and
    // type 59.
    bool ftmType75 = true;
    bool ftmType59 = false;
    // A streaming flash programmer: in download mode it answers the hello
    // but not the boot loader's no-operation.
    bool streamingProgrammer = false;
    // Frames the phone sends start with a flag too.
    bool leadingFlag = false;
    // How long a reset keeps the phone silent before it boots again.
    std::chrono::milliseconds rebootTime{500};
    // A reset leaves the phone silent for good (it never boots again).
    bool staysAwayAfterReset = false;
    // A reset by the diagnostic mode control leaves the phone silent for
    // good; its other resets (the flash programmer's) bring it back.
    bool staysAwayAfterModeReset = false;
    // After this many files created by EFS2 opens, further creating opens
    // are refused with "no space" (absent: no limit).
    std::optional<std::uint32_t> efsCreateLimit;
    // Most received requests kept for tests (the oldest go first).
    std::size_t recordLimit = 100000;
    GsmIdentity gsm;
    Bytes errorRecord = defaultErrorRecord();
    // The delayed responses of a subsystem request answered later (the
    // in-phone NV backup, the GPS test-mode parameters): one packet per
    // status, `delayedResponseTime` apart; a real phone sends one with
    // status 0.
    std::vector<std::uint32_t> delayedStatuses{0};
    std::chrono::milliseconds delayedResponseTime{50};
    // The in-phone NV backup's answer, the status of a refusal and the time
    // a late response takes (not scaled: it is measured against a host's
    // fixed wait of 10 s).
    NvBackupAnswer nvBackupAnswer = NvBackupAnswer::Answered;
    std::uint32_t nvBackupRefusal = 1;
    std::chrono::milliseconds nvBackupLateTime{11000};
    // A flashable phone's download mode is the Kelb boot loader that starts
    // the streaming programmer; otherwise it is the plain boot loader.
    bool flashable = false;
    FlashLayout flashLayout;
    // Bytes take the time a serial line at lineRate bits per second takes
    // (ten bits a byte), both ways; the transport may tell the engine the
    // rate the host set.
    bool pace = false;
    std::uint32_t lineRate = 115200;
    // What the phone component asks of a phone: the feature mask (byte 21
    // bit 3 says the newer roaming-list format), the antenna RSSI, the
    // switch that secures NV peeks, and a second processor behind the
    // tunnel prefix.
    Bytes featureMask = defaultFeatureMask();
    std::uint16_t rssi = 0x0123;
    bool nvPeekSecured = false;
    bool secondProcessor = true;
    VersionInfo secondProcessorVersion = {.versionDirectory = "vemomsp1", .model = 0x21};
};

// The model id a phone reports, in its version reply and its build id.
inline void setModelId(PhoneConfig& config, std::uint8_t model)
{
    config.version.model = model;
    config.buildId.mobileModel = model;
}

struct PhoneState {
    PhoneConfig config;
    NvStore nv;
    PhoneMode mode = PhoneMode::Diagnostic;
    bool online = true; // diagnostic mode: online or offline
    unsigned reboots = 0; // resets taken since power-on, of any mode
    std::uint32_t efsFilesCreated = 0; // EFS2 opens that created a file
    // A rate the phone agreed to switch to, until the transport takes it.
    std::uint32_t switchedLineRate = 0;
    bool spcUnlocked = false; // a correct SPC was given since power-on
    std::uint16_t dipSwitches = 0;
    std::uint16_t lastControlMode = 0; // the last mode of a mode-control request
    PhoneMemory memory; // what memory peeks and pokes reach
    std::uint8_t lastKey = 0; // the last key request: key and hold flag
    std::uint8_t lastKeyHold = 0;
    Bytes errorRecord; // kErrorRecordSize bytes
    bool securityFrozen = false;
    std::uint8_t callState = 0; // GSM: 0 idle, 2 a call originated
    Bytes dialledDigits;
    Bytes gpsTestMode; // the last GPS test-mode parameters
    unsigned nvBackups = 0; // in-phone NV backups asked for
    std::uint16_t nextDelayedResponseId = 1;
    Efs2FileSystem efs;
    // The older protocol's state between requests: the file being read or
    // written and where, and the attributes it keeps per path.
    struct OldTransfer {
        std::string path;
        std::uint32_t offset = 0;
    };
    OldTransfer oldRead;
    OldTransfer oldWrite;
    struct OldAttributes {
        std::uint16_t mask = 0;
        std::uint8_t buffering = 0;
        std::uint8_t cleanup = 0;
        std::uint32_t created = 0;
    };
    std::map<std::string, OldAttributes> oldAttributes;
    // The iteration sequence last answered with "ask again".
    std::optional<std::uint32_t> oldAskedAgain;
    std::size_t factoryPage = 0;
    LogSettings logging;
    FactoryTestState factoryTest;
    PrlStore prl;
    FlashState flash;
    // The second processor: online or offline, or in its boot loader.
    bool secondOnline = true;
    bool secondDownload = false;
    SimCard sim; // the SIM behind the GSDI requests
    DisplayState display; // what a display capture reads
    // Dynamic features: the 18-byte record, the result byte a put answers
    // (0 takes the record) and the items written.
    Bytes dynamicFeature = Bytes(18, 0);
    std::uint8_t dynamicPutResult = 0;
    Bytes dynamicItems;
};

} // namespace vemo::sim
