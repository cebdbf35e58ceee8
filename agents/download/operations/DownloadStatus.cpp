// Every download status code once: its kind and meaning for the agent, the
// text the update and restore programs show and, where the engine was given
// its own, the engine's. The programs' texts are the system's, spellings,
// resource names and trailing blanks included: keep them to the letter.
#include "agents/download/operations/DownloadStatus.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace dlstatus {

using enum CodeKind;

// clang-format off
constexpr CodeInfo kCodes[] = {
    {102, Detail, "the image or boot-loader file cannot be opened", "Open phone image error"},
    {103, Status, "download failed", "Software Download Aborted", "Download aborted"},
    {106, Other, nullptr, "Image descrambling"},
    {107, Step, "decoding the Intel HEX boot image", "Hex32 image decoding"},
    {108, Other, nullptr, "Hex32 Flash PRG decoding"},
    {109, Other, nullptr, "Hex32 ARM PRG decoding"},
    {110, Detail, "no flash programmer can be selected or opened", "Open Flash PRG error"},
    {111, Detail, "the ARM programmer file cannot be opened", "Open ARM PRG error"},
    {112, Other, nullptr, "Phone disconnected error"},
    {113, Step, "download completed", "Success download"},
    {114, Step, "switching the phone to download mode", "Jumping to download mode"},
    {115, Detail, "the phone cannot be switched to download mode", "Jump to download mode error"},
    {116, Other, nullptr, "Jumping to download mode success"},
    {117, Step, "a block of the image written", "Writing block"},
    {118, Step, "a block of the flash erased", "Erasing block"},
    {119, Other, nullptr, "Writing boot block"},
    {120, Other, nullptr, "Erasing boot block"},
    {121, Other, nullptr, "Sending flash PRG"},
    {122, Other, nullptr, "Pinging Flash PRG"},
    {123, Other, nullptr, "Bad FCS RSN"},
    {124, Other, nullptr, "Invalid address RSN"},
    {125, Other, nullptr, "Invalid length RSN"},
    {126, Other, nullptr, "End of packet RSN"},
    {127, Other, nullptr, "Tool on GRSN"},
    {128, Other, nullptr, "Unknown RSN command "},
    {129, Other, nullptr, "Open fail RSN"},
    {130, Other, nullptr, "ID mismatch RSN"},
    {131, Other, nullptr, "Prog Volt RSN"},
    {132, Other, nullptr, "Verify RD Back RSN"},
    {133, Other, nullptr, "Need unlock RSN"},
    {134, Other, nullptr, "Bad password RSN"},
    {137, Step, "resetting the phone", "Reseting phone"},
    {138, Detail, "the streaming protocol cannot be attached", "Flash PRG communication error"},
    {139, Detail, "no answer to the handshake or parameter request", "Parameter request error"},
    {140, Detail, "no answer to the ping"},
    {141, Detail, "the final reset request failed", "Reset failed error"},
    {142, Step, "trying to communicate with the phone", "Trying to communicate ... ", "Trying to communicate"},
    {143, Detail, "no communication with the phone", "Diagnostic communication error"},
    {144, Step, "zeroing the model number", "Zeroing model number"},
    {148, Status, "restore complete", "Restore success"},
    {149, Status, "restore failed", "Restore fail"},
    {150, Other, nullptr, "Mode offline"},
    {151, Other, nullptr, "Mode offline error"},
    {153, Other, nullptr, "Restoring NV"},
    {154, Step, "sending the SPC", "Sending SPC"},
    {155, Status, "backup complete", "Backup success"},
    {156, Status, "backup failed", "Backup fail"},
    {157, Other, nullptr, "Mode online"},
    {158, Other, nullptr, "Mode online error"},
    {166, Detail, "the phone-info module is not available", "Model number query error"},
    {167, Other, nullptr, "Backing up NV"},
    {168, Detail, "the configuration storage cannot be read or written, or an NV transfer broke off", "Disk IO error"},
    {169, Other, nullptr, "Bad response error"},
    {176, Detail, "the HEX file cannot be read", "Invalid Hex file error"},
    {177, Other, nullptr, "Unknown image scrambler error"},
    {178, Detail, "an unexpected error", "Unexpected exception error"},
    {179, Detail, "no usable flash device", "Unknown device error"},
    {180, Other, nullptr, "Model number erase error"},
    {181, Detail, "the flash programmer cannot be started", "Flash PRG start error"},
    {182, Step, "requesting the protocol parameters", "Parameter request"},
    {183, Other, nullptr, "Roaming list read error"},
    {184, Detail, "the phone's mode cannot be read", "Mode detection error"},
    {185, Detail, "the phone is not in a diagnostic mode", "Mode DIAG error"},
    {186, Detail, "the phone rejected the SPC", "SPC unlock error"},
    {188, Other, nullptr, "Sending roaming list "},
    {189, Other, nullptr, "Feature mask query error"},
    {190, Other, nullptr, "Family number mismatch error"},
    {191, Other, nullptr, "Model number mismatch error"},
    {192, Step, "the model number zeroed", "Starting erase"},
    {209, Step, "flash device identified by code", "Parameter response"},
    {211, Other, nullptr, "Roaming list load error"},
    {212, Other, nullptr, "Feature mask"},
    {213, Other, nullptr, "ESN mismatch with called data error"},
    {214, Other, nullptr, "Failed file check error"},
    {215, Step, "starting the flash programmer", "Starting flash PRG"},
    {216, Other, nullptr, "Roaming list save error"},
    {217, Other, nullptr, "Model not supported error"},
    {218, Detail, "the phone cannot be locked", "Phone lock error"},
    {219, Detail, "a write or erase did not reach the phone", "Timeout RSN"},
    {221, Detail, "the phone's error log cannot be cleared", "Error log clear error"},
    {222, Other, nullptr, "Verifying phone image"},
    {223, Other, nullptr, "Verifying phone image error"},
    {230, Detail, "the programmer file is not valid Intel HEX", "Invalid flash PRG error"},
    {232, Other, nullptr, "Hex file too big error"},
    {233, Other, nullptr, "Skiping roaming list error"},
    {236, Other, nullptr, "Hardware incompatible error"},
    {237, Detail, "the EFS configuration file cannot be parsed", "EFS parser error"},
    {238, Other, nullptr, "Phone image low memory error"},
    {239, Detail, "loading the EFS files into the phone failed", "Load EFS file error"},
    {240, Other, nullptr, "Phone image too big error"},
    {241, Detail, "the family model number cannot be read", "Family number read error"},
    {242, Step, "flash device identified by name", "Flash device name"},
    {243, Detail, "cleaning the EFS data partition failed", "EFS process command error"},
    {245, Other, nullptr, "Load EFS"},
    {246, Detail, "the bundle cannot be unpacked", "Selfextraction error"},
    {247, Other, nullptr, "ZRN file model mismatch"},
    {248, Other, nullptr, "EFS remote link"},
    {249, Status, "loading the EFS files, and their failures", "Write EFS"},
    {250, Step, "unpacking the bundle", "Extracting bundle"},
    {251, Status, "cleaning the EFS data partition, and its failures", "Deleting EFS"},
    {252, Detail, "an EFS file cannot be deleted", "Deleting EFS files error"},
    {253, Detail, "an EFS folder cannot be listed", "Enum EFS error"},
    {254, Detail, "cleaning an EFS folder failed", "deleting EFS directory error"},
    {255, Detail, "an EFS remote link cannot be made", "Remote link error"},
    {256, Detail, "an EFS file cannot be written", "EFS file load error"},
    {257, Detail, "an EFS folder cannot be created", "Create EFS directory error"},
    {258, Other, nullptr, "Internal error"},
    {259, Other, nullptr, "File open error"},
    {260, Detail, "the EFS configuration names remote files", "Load EFS remote error"},
    {500, Other, nullptr, "DEV Intel 28F400"},
    {501, Other, nullptr, "DEV AMD AM29F400"},
    {502, Other, nullptr, "DEV Intel 28F800 "},
    {503, Other, nullptr, "DEV AMD AM29LV400T "},
    {504, Other, nullptr, "DEV AMD AM29LV800T "},
    {505, Other, nullptr, "DEV Sharp LH28F400 "},
    {506, Other, nullptr, "DEV HITACHI HN29WT800T"},
    {507, Other, nullptr, "DEV TI TMS28F800SZT"},
    {508, Other, nullptr, "DEV AMD AM29DL800T"},
    {509, Other, nullptr, "DEV Intel 28F800B3"},
    {510, Other, nullptr, "DEV Intel 28F160B3"},
    {511, Other, nullptr, "DEV Sharp LH28F800  ", "DEV Sharp LH28F800"},
    {512, Other, nullptr, "DEV MITSUBISHI 29GT161"},
    {513, Other, nullptr, "DEV AMD AM29DL163"},
    {514, Other, nullptr, "DEV FUJITSU 29DL162 ", "DEV FUJITSU 29DL162"},
    {515, Other, nullptr, "DEV ATMEL 49BV8192AT ", "DEV ATMEL 49BV8192AT"},
    {516, Other, nullptr, "DEV ATMEL 49BV1604T ", "DEV ATMEL 49BV1604T"},
    {600, Other, nullptr, "Load ZRN EFS"},
    {601, Other, nullptr, "Dialing plan load error"},
    {602, Detail, "the temporary folder cannot be created", "Temporary directory create error"},
    {603, Other, nullptr, "Zero file length error"},
    {604, Other, nullptr, "Count file create error"},
    {605, Other, nullptr, "Backing up CERT"},
    {606, Other, nullptr, "Restore CERT"},
    {607, Detail, "the downloader cannot be opened", "ARM PRG open failed"},
    {608, Detail, "the downloader cannot be closed", "ARM PRG close failed"},
    {609, Detail, "not a NAND programmer (phone in download mode)", "NAND PRG only"},
    {610, Detail, "not a NAND programmer, or a boot loader for a NOR phone", "Boot on NAND only"},
    {611, Detail, "the phone is not in stream download mode", "Not stream download"},
    {612, Step, "decoding the WinCE image", "Wince image decoding"},
    {613, Other, nullptr, "Backing up PDP"},
    {614, Other, nullptr, "Restore PDP"},
    {615, Other, nullptr, "PDP version no match"},
    {616, Other, nullptr, "PBN image decoding"},
    {617, Step, "sending the security mode", "Sending Security Mode", "Sending SEC mode"},
    {618, Detail, "the phone refused the security mode", "Invalid Security Mode", "IDS_INVSECMODE"},
    {619, Detail, "the phone does not support the multi-image mode", "Multi-image mode not supported", "IDS_INVSECSUPPORT"},
    {620, Step, "decoding the partition file", "Decoding partition file", "Partition table decoding status"},
    {621, Detail, "the partition table was not accepted", "Failed to open the partition file", "IDS_PRTNTBLOPENERR"},
    {622, Step, "sending the partition table", "Sending partition table"},
    {623, Detail, "the phone requires the override to replace its partition table", "Partition table requires override", "IDS_PRTNUSEOVERIDE"},
    {624, Detail, "the partition table file contains bad data", "Partition table file contains bad data", "IDS_PRTNTBLBAD"},
    {625, Detail, "the flash erase for the new partition table failed", "Partition table flash erase failed", "IDS_PRTNERSFAIL"},
    {626, Step, "PBL: decoding the file", "Decoding PBL file", "IDS_PBLDECODINGSTATUS"},
    {627, Detail, "PBL: the file cannot be opened", "Failed to open the PBL file", "IDS_PBLOPENERR"},
    {628, Step, "PBL: opening the downloader", "Opening downloader for PBL file", "IDS_PBLDLOPEN"},
    {629, Detail, "PBL: the downloader cannot be opened", "Could not open downloader in PBL mode", "IDS_PBLDLOPENFAIL"},
    {630, Step, "PBL: sending", "Sending PBL data", "IDS_SENDINGPBL"},
    {631, Step, "ZRSBL: decoding the file", "Decoding ZRSBL file", "IDS_ZRSBLDECODINGSTATUS"},
    {632, Detail, "ZRSBL: the file cannot be opened", "Failed to open the ZRSBL file", "IDS_ZRSBLOPENERR"},
    {633, Step, "ZRSBL: opening the downloader", "Opening downloader for ZRSBL file", "IDS_ZRSBLDLOPEN"},
    {634, Detail, "ZRSBL: the downloader cannot be opened", "Could not open downloader in ZRSBL mode", "IDS_ZRSBLDLOPENFAIL"},
    {635, Step, "ZRSBL: sending", "Sending ZRSBL data", "IDS_SENDINGZRSBL"},
    {636, Step, "ZRSBL header: decoding the file", "Decoding ZRSBL header file", "IDS_ZRSBLHDRDECODINGSTATUS"},
    {637, Detail, "ZRSBL header: the file cannot be opened", "Failed to open the ZRSBL header file", "IDS_ZRSBLHDROPENERR"},
    {638, Step, "ZRSBL header: opening the downloader", "Opening downloader for ZRSBL header file", "IDS_ZRSBLHDRDLOPEN"},
    {639, Detail, "ZRSBL header: the downloader cannot be opened", "Could not open downloader in ZRSBL header mode", "IDS_ZRSBLHDRDLOPENFAIL"},
    {640, Step, "ZRSBL header: sending", "Sending ZRSBL header data", "IDS_SENDINGZRSBLHDR"},
    {641, Step, "OEMSBL: decoding the file", "Decoding OEMSBL file", "IDS_OEMSBLDECODINGSTATUS"},
    {642, Detail, "OEMSBL: the file cannot be opened", "Failed to open OEMSBL file", "DS_OEMSBLOPENERR"},
    {643, Step, "OEMSBL: opening the downloader", "Opening downloader for OEMSBL file", "IDS_OEMSBLDLOPEN"},
    {644, Detail, "OEMSBL: the downloader cannot be opened", "Could not open downloader in OEMSBL mode", "IDS_OEMSBLDLOPENFAIL"},
    {645, Step, "OEMSBL: sending", "Sending OEMSBL data", "IDS_SENDINGOEMSBL"},
    {646, Step, "OEMSBL header: decoding the file", "Decoding OEMSBL header file", "IDS_OEMSBLHDRDECODINGSTATUS"},
    {647, Detail, "OEMSBL header: the file cannot be opened", "Failed to open OEMSBL header file", "IDS_OEMSBLHDROPENERR"},
    {648, Other, nullptr, "Opening downloader for OEMSBL header file", "IDS_OEMSBLHDRDLOPEN"},
    {649, Other, nullptr, "Could not open downloader in OEMSBL header mode", "IDS_OEMSBLHDRDLOPENFAIL"},
    {650, Other, nullptr, "Sending OEMSBL header data", "IDS_SENDINGOEMSBLHDR"},
    {651, Step, "modem: decoding the file", "Decoding modem file", "IDS_MIMODEMDECODINGSTATUS"},
    {652, Detail, "modem: the file cannot be opened", "Failed to open modem file", "IDS_MIMODEMOPENERR"},
    {653, Step, "modem: opening the downloader", "Opening downloader for modem file", "Multi image modem download open"},
    {654, Detail, "modem: the downloader cannot be opened", "Could not open downloader in modem mode", "IDS_MIMODEMDLOPENFAIL"},
    {655, Step, "modem: sending", "Sending modem data", "IDS_SENDINGMIMODEM"},
    {656, Step, "modem header: decoding the file", "Decoding modem header file", "IDS_MIMODEMHDRDECODINGSTATUS"},
    {657, Detail, "modem header: the file cannot be opened", "Failed to open modem header file", "IDS_MIMODEMHDROPENERR"},
    {658, Other, nullptr, "Opening downloader for modem header file", "IDS_MIMODEMHDRDLOPEN"},
    {659, Other, nullptr, "Could not open downloader in modem header mode", "IDS_MIMODEMHDRDLOPENFAIL"},
    {660, Other, nullptr, "Sending modem header data", "IDS_SENDINGMIMODEMHDR"},
    {661, Step, "apps: decoding the file", "Decoding application file", "IDS_MIAPPSDECODINGSTATUS"},
    {662, Detail, "apps: the file cannot be opened", "Failed to open application file", "IDS_MIAPPSOPENERR"},
    {663, Step, "apps header: decoding the file", "Decoding application header file", "IDS_MIAPPSHDRDECODINGSTATUS"},
    {664, Detail, "apps header: the file cannot be opened", "Failed to open application header file", "IDS_MIAPPSHDROPENERR"},
    {665, Detail, "modem: the write failed", "Failure during modem image write", "IDS_MIMODEMWRFAIL"},
    {666, Detail, "modem: the close failed", "Failure to close modem download mode", "IDS_MIMODEMCLOSEFAIL"},
    {667, Detail, "OEMSBL: the write failed", "Failure during OEMSBL write", "IDS_OEMSBLWRFAIL"},
    {668, Detail, "OEMSBL: the close failed", "Failure to close OEMSBL mode", "IDS_OEMSBLCLOSEFAIL"},
    {669, Detail, "ZRSBL: the write failed", "Failure during ZRSBL write", "IDS_ZRSBLWRFAIL"},
    {670, Detail, "ZRSBL: the close failed", "Failure to close ZRSBL mode", "IDS_ZRSBLCLOSEFAIL"},
    {671, Detail, "ZRSBL header: the write failed", "Failure during ZRSBL header write", "IDS_ZRSBLHDRWRFAIL"},
    {672, Detail, "ZRSBL header: the close failed", "Failure to close ZRSBL header mode", "IDS_ZRSBLHDRCLOSEFAIL"},
    {673, Detail, "PBL: the write failed", "Failure during PBL write", "IDS_PBLWRFAIL"},
    {674, Detail, "PBL: the close failed", "Failure to close PBL mode", "IDS_PBLCLOSEFAIL"},
    {675, Detail, "the phone's programmer is not one for the CEFS download", "Use standard download for NOR flash", "IDS_USESTDDOWNLOADFORNOR"},
    {676, Other, nullptr, "Use multi-image download for NAND flash", "IDS_USEMIDOWNLOADFORNAND"},
    {677, Step, "OTP boot loader: decoding the file", "Decoding OTP Boot Loader file", "IDS_OBLDECODINGSTATUS"},
    {678, Detail, "OTP boot loader: the file cannot be opened", "Failed to open the OTP Boot Loader file", "IDS_OBLOPENERR"},
    {679, Step, "OTP boot loader: opening the downloader", "Opening downloader for OTP Boot Loader file", "IDS_OBLDLOPEN"},
    {680, Step, "OTP boot loader: sending", "Sending OTP Boot Loader data", "IDS_SENDINGOBL"},
    {681, Detail, "OTP boot loader: the write failed", "Failure during OTP Boot Loader write", "IDS_OBLWRFAI"},
    {682, Detail, "OTP boot loader: the close failed", "Failed to close OTP Boot Loader mode", "IDS_OBLCLOSEFAIL"},
    {683, Detail, "OTP boot loader: the downloader cannot be opened", "Could not open downloader in OTP Boot Loader mode", "IDS_OBLDLOPENFAIL"},
    {684, Step, "the OTP area is protected; the PBL is skipped", "OTP Boot Loader protected, skipping PBL", "IDS_OBLPROTECTED"},
    {685, Step, "decoding a PBN/MBN image", "Decoding binary phone image", "IDS_BINIMAGEDECODINGSTATUS"},
    {686, Step, "flash erase started", "Starting flash erase, this will take several minutes", "IDS_FERASESTART"},
    {687, Step, "flash erase completed", "Flash erase completed", "IDS_FERASEEND"},
    {688, Detail, "the flash erase failed", "Flash erase failed", "IDS_FERASEFAIL"},
    {689, Detail, "flash erase requested without a boot loader", "You must download a boot loader if you erase the flash", "IDS_FERASEBOOT"},
    {690, Detail, "flash erase requested for a NOR phone", "Flash erase only supported on NAND flash", "IDS_FERASENANDONLY"},
    {691, Step, "CEFS image: decoding the file", "Decoding CEFS file", "Multi image send EFS decoding status"},
    {692, Detail, "CEFS image: the file cannot be opened", "Failed to open CEFS file", "IDS_MICEFSOPENERR"},
    {693, Step, "CEFS image: opening the downloader", "Opening downloader for CEFS file", "IDS_MICEFSOPEN"},
    {694, Step, "CEFS image: sending", "Sending CEFS data", "Sending multi image CEFS"},
    {695, Detail, "CEFS image: the write failed", "Failure during CEFS image write", "IDS_MICEFSWRFAIL"},
    {696, Detail, "CEFS image: the close failed", "Failure to close CEFS download mode", "IDS_MICEFSCLOSEFAIL"},
    {697, Detail, "CEFS image: the downloader cannot be opened", "Could not open downloader in CEFS mode", "IDS_MICEFSDLOPENFAIL"},
    {698, Step, "apps: opening the downloader", "Opening downloader for apps file", "IDS_MIAPPSDLOPEN"},
    {699, Step, "apps: sending", "Sending apps data", "IDS_SENDINGMIAPPS"},
    {700, Detail, "apps: the write failed", "Failure during apps image write", "IDS_MIAPPSWRFAIL"},
    {701, Detail, "apps: the close failed", "Failure to close apps download mode", "IDS_MIAPPSCLOSEFAIL"},
    {702, Detail, "apps: the downloader cannot be opened", "Could not open downloader in apps mode", "IDS_MIAPPSDLOPENFAIL"},
    {703, Step, "apps boot loader: decoding the file", "Decoding apps boot loader file", "IDS_MIAPPSBLDECODINGSTATUS"},
    {704, Detail, "apps boot loader: the file cannot be opened", "Failed to open apps boot loader file", "IDS_MIAPPSBLOPENERR"},
    {705, Step, "apps boot loader header: decoding the file", "Decoding apps boot loader header file", "IDS_MIAPPSBLHDRDECODINGSTATUS"},
    {706, Detail, "apps boot loader header: the file cannot be opened", "Failed to open apps boot loader header file", "IDS_MIAPPSBLHDROPENERR"},
    {707, Step, "apps boot loader: opening the downloader", "Opening downloader for apps boot loader", "IDS_MIAPPSBLDLOPEN"},
    {708, Step, "apps boot loader: sending", "Sending apps boot loader file", "IDS_SENDINGMIAPPSBL"},
    {709, Detail, "apps boot loader: the write failed", "Failure during apps boot loader image write", "IDS_MIAPPSBLWRFAIL"},
    {710, Detail, "apps boot loader: the close failed", "Failed to close apps boot loader download mode", "IDS_MIAPPSBLCLOSEFAIL"},
    {711, Detail, "apps boot loader: the downloader cannot be opened", "Could not open downloader in apps boot loader mode", "IDS_MIAPPSBLDLOPENFAIL"},
    {712, Detail, "no flash programmer for this phone and boot type", "No downloader for this combination of phone and boot type", "IDS_NOARMPRGFORCOMBO"},
    {756, Step, "the image in flash has the file's hash; its download is skipped"},
    {757, Step, "ZRSBL header and ZRSBL in flash match the files; both downloads are skipped"},
};
// clang-format on
constexpr unsigned kCodeCount = std::size(kCodes);
// The row count is fixed here, so adding or dropping a row stops compilation until this number is
// changed.
static_assert(kCodeCount == 241);

namespace {

// What the look-ups and the columns rely on: ascending codes for the
// halving search, a meaning exactly where the agent names the code, and an
// engine text only where the programs really part.
constexpr bool wellFormed()
{
    // Checks every row at compile time against the rules the look-ups depend on.
    for (unsigned i = 0; i < kCodeCount; ++i) {
        const CodeInfo& row = kCodes[i];
        // kQuietEnd may not be a row because ShownText answers it before searching. Codes must
        // rise strictly, so a duplicate or out-of-order code also fails.
        if (row.code == kQuietEnd || (i > 0 && kCodes[i - 1].code >= row.code)) {
            return false;
        }
        // A row is Other exactly when it has no meaning: 106 is Other with nullptr, while 107, a
        // Step, has one.
        if ((row.kind == Other) != (row.meaning == nullptr)) {
            return false;
        }
        // An engine text needs a program text and must differ from it. Row 511's two texts differ
        // only by trailing blanks, which counts as different.
        if (row.engineText != nullptr
            && (row.text == nullptr || std::string_view(row.text) == std::string_view(row.engineText))) {
            return false;
        }
    }
    return true;
}
// Breaking any rule in wellFormed stops the build, so FindCode's search can rely on the order.
static_assert(wellFormed());

// Counts matching rows at compile time; the parameter is a plain function pointer, which the
// captureless lambdas below convert to.
constexpr unsigned countRows(bool (*matches)(const CodeInfo&))
{
    return static_cast<unsigned>(std::count_if(std::begin(kCodes), std::end(kCodes), matches));
}
// 238 of the 241 rows carry a program text; the three without one are 140, 756 and 757.
static_assert(countRows([](const CodeInfo& row) { return row.text != nullptr; }) == 238,
    "both programs list 238 codes");
// 101 rows carry an engine text of their own.
static_assert(countRows([](const CodeInfo& row) { return row.engineText != nullptr; }) == 101);

} // namespace

// lower_bound relies on the ascending order wellFormed enforces. For 104, which lies between 103
// and 106, found points at row 106; the codes differ, so the result is null.
const CodeInfo* FindCode(DWORD code)
{
    const CodeInfo* end = kCodes + kCodeCount;
    const CodeInfo* found = std::lower_bound(kCodes, end, code,
        [](const CodeInfo& info, DWORD wanted) { return info.code < wanted; });
    return found != end && found->code == code ? found : nullptr;
}

// kQuietEnd gives an empty string, which is distinct from the null returned for a code with no
// row.
const char* ShownText(DWORD code, Display display)
{
    if (code == kQuietEnd) {
        return "";
    }
    const CodeInfo* row = FindCode(code);
    if (row == nullptr) {
        return nullptr;
    }
    // The Engine display falls back to the program text when a row has no engine text. Code 103
    // gives "Download aborted" for Engine and "Software Download Aborted" otherwise. A known code
    // without a program text, such as 140, still gives null for either display.
    return display == Display::Engine && row->engineText != nullptr ? row->engineText : row->text;
}

} // namespace dlstatus
