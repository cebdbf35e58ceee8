/*
 * Turns the agent's stPhone records into the display texts and pictures that the list and the
 * properties dialog show. phoneText cleans every BSTR into valid UTF-8 of at most 255 bytes. The
 * constructor fills each text, with placeholders for download mode and for empty values.
 * ImageIndexForPhone looks the model id up in a 256-entry table of picture pairs, and
 * comparePortNames orders port names.
 */
#include "controls/lists/PhoneDescription.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "com/bstr.h"

namespace vemo::controls::lists {

namespace {

constexpr std::size_t kPhoneTextLimit = 255;

struct Range {
    unsigned char first, last;
};
struct PicturePair {
    int image;
    std::initializer_list<Range> models;
};

// The picture pair of each model id: clamshell, large bar, bar, compact,
// desk unit; every other id is a circuit board (pair 10).
std::array<unsigned char, 256> pictureTable()
{
    const PicturePair pairs[] = {
        {0, {{19, 20}, {36, 36}, {62, 62}}},
        {2, {{7, 7}, {12, 12}}},
        {4,
            {{0, 6}, {255, 255}, {10, 11}, {14, 14}, {17, 18}, {21, 25}, {28, 28}, {33, 33}, {35, 35}, {37, 39},
                {43, 47}, {56, 56}, {58, 60}, {63, 63}, {75, 75}, {79, 83}, {92, 92}, {94, 94}, {185, 185}, {200, 202},
                {214, 214}, {216, 217}, {228, 229}, {242, 242}, {245, 246}}},
        {6,
            {{31, 32}, {34, 34}, {40, 42}, {50, 51}, {54, 55}, {57, 57}, {64, 64}, {68, 68}, {70, 70}, {73, 73},
                {77, 78}, {87, 87}, {91, 91}, {93, 93}, {96, 96}, {98, 98}, {101, 102}, {105, 106}, {109, 110},
                {112, 112}, {114, 114}, {122, 123}, {126, 127}, {132, 132}, {134, 134}, {137, 137}, {140, 140},
                {142, 142}, {144, 146}, {149, 150}, {165, 165}, {167, 167}, {170, 170}, {178, 181}, {184, 184},
                {188, 188}, {192, 193}, {197, 198}, {204, 205}, {207, 208}, {213, 213}, {215, 215}, {220, 220},
                {227, 227}, {231, 231}, {233, 235}, {239, 239}, {243, 243}, {247, 247}, {251, 252}}},
        {8, {{8, 9}, {13, 13}, {15, 16}, {26, 27}}},
    };
    std::array<unsigned char, 256> table{};
    // Every model id not in a range gets pair 10. The ranges below overwrite their own entries,
    // and both bounds are included.
    table.fill(10);
    for (const auto& pair : pairs) {
        for (const Range range : pair.models) {
            for (int model = range.first; model <= range.last; ++model) {
                table[static_cast<std::size_t>(model)] = static_cast<unsigned char>(pair.image);
            }
        }
    }
    return table;
}

// The leading decimal digits as a 32-bit number; 0 without any. A number
// past 32 bits keeps its low 32 bits, as a 32-bit reading gives them.
ULONG leadingNumber(std::string_view text)
{
    ULONG value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + static_cast<ULONG>(c - '0');
    }
    return value;
}

std::string decimal(long value)
{
    return std::to_string(value);
}

} // namespace

bool inDownloadMode(enPhoneMode mode)
{
    return mode == modeDownload || mode == modeStreamDownload;
}

bool phoneListed(const stPhone& record)
{
    // A record is listed when it has a type index, is downloading, or has an MSP present.
    return record.PhoneTypeIndex != 0 || inDownloadMode(record.PhoneMode) || record.mspPresent != 0;
}

std::string phoneText(BSTR text)
{
    const std::string_view view = com::bstrView(text);
    std::string result;
    result.reserve(std::min(view.size(), kPhoneTextLimit));
    std::size_t at = 0;
    while (at < view.size()) {
        const auto lead = static_cast<unsigned char>(view[at]);
        // The length of a well-formed UTF-8 character at `at`; 0 when none.
        std::size_t length = lead < 0x80     ? 1
            : (lead >= 0xC2 && lead <= 0xDF) ? 2
            : (lead & 0xF0) == 0xE0          ? 3
            : (lead >= 0xF0 && lead <= 0xF4) ? 4
                                             : 0;
        for (std::size_t i = 1; i < length; ++i) {
            // A missing or wrong continuation byte also makes the character invalid.
            if (at + i >= view.size() || (static_cast<unsigned char>(view[at + i]) & 0xC0) != 0x80) {
                length = 0;
            }
        }
        // An invalid sequence is replaced by the fixed three-byte substitute and skipped one byte
        // at a time, so each bad byte gets its own substitute.
        std::string_view piece = length > 0 ? view.substr(at, length) : std::string_view("\xEF\xBF\xBD");
        // For example, "A\x01B" becomes "A B".
        if (length == 1 && (lead < 0x20 || lead == 0x7F)) {
            piece = " "; // a control character shows as a blank
        }
        // The text stops before the character that would pass 255 bytes instead of cutting that
        // character.
        if (result.size() + piece.size() > kPhoneTextLimit) {
            break; // never split a character
        }
        result += piece;
        at += length > 0 ? length : 1;
    }
    return result;
}

PhoneDescription::PhoneDescription(const stPhone& record, BSTR portName, BSTR portLabel)
    : portId(record.PortId)
    , phoneMode(record.PhoneMode)
    , locked(record.PhoneLocked)
    , mspPresent(record.mspPresent != 0)
{
    portText = phoneText(portName);
    // A non-empty label is appended in parentheses, for example "COM3" with label "left" gives
    // "COM3 (left)".
    if (const std::string label = phoneText(portLabel); !label.empty()) {
        portText += " (" + label + ")";
    }
    // A downloading phone reports no usable fields, so fixed placeholders are set and the
    // remaining texts are not read.
    if (downloadMode()) {
        typeText = "Ts/Mendle-XXX";
        esnText = numberText = bannerText = "*Download*";
        return;
    }
    modelId = record.PhoneTypeIndex;
    typeText = phoneText(record.PhoneTypeStr);
    if (typeText.empty()) {
        typeText = mspPresent ? "MSP" : "Unknown";
    }
    const std::string_view esn = com::bstrView(record.Esn);
    // The ESN text is read as decimal and shown in hex: "255" gives "FF". Text without leading
    // digits gives "0".
    esnValue = leadingNumber(esn);
    if (esn.empty()) {
        esnText = "No ESN";
    } else {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(esnValue));
        esnText = hex;
    }
    numberText = phoneText(record.MinDigital);
    if (numberText.empty()) {
        // A single blank stands in for a missing number and banner, so those texts are never
        // empty.
        numberText = " ";
    }
    bannerText = phoneText(record.PhoneBanner);
    if (bannerText.empty()) {
        bannerText = " ";
    }
    minAnalogText = phoneText(record.MinAnalog);
    if (minAnalogText.empty()) {
        minAnalogText = "No MIN Analog";
    }
    versionText = phoneText(record.VerDir);
    compiledText = phoneText(record.SWCompileDate) + "   " + phoneText(record.SWCompileTime);
    releasedText = phoneText(record.SWReleasedDate) + "   " + phoneText(record.SWReleasedTime);
    rxStateText = phoneText(record.CDMARxStateStr);
    modemStateText = phoneText(record.KelbStateStr);
    // The eight low bits are written most significant first: SCM 0x2A gives "00101010".
    for (int bit = 7; bit >= 0; --bit) {
        scmText += (record.SCM >> bit) & 1 ? '1' : '0';
    }
    SetSlotCycle(record.SlotCycle);
    vocoderText = decimal(record.VocoderVerMajor) + "." + decimal(record.VocoderVerMinor);
    mobPRevText = decimal(record.MobileCAIRevision);
    chipVersionText = phoneText(record.YJMVer);
}

int PhoneDescription::ImageIndexForPhone() const
{
    static const std::array<unsigned char, 256> table = pictureTable();
    // Only the low byte of the model id indexes the table. A locked phone gets the odd picture
    // after its pair's even one.
    return table[modelId & 0xFF] + (locked != 0 ? 1 : 0);
}

void PhoneDescription::SetSlotCycle(LONG value)
{
    // Only the low byte is shown: 0x102 gives "2".
    slotCycleText = decimal(value & 0xFF);
}

int comparePortNames(const std::string& a, const std::string& b)
{
    // Two names longer than three characters that both start with "com" in any case are compared
    // by the numbers after that prefix, so "COM2" comes before "com10". strtol gives 0 when no
    // digits follow.
    if (a.size() > 3 && b.size() > 3 && ::strncasecmp(a.c_str(), "com", 3) == 0
        && ::strncasecmp(b.c_str(), "com", 3) == 0) {
        const long first = std::strtol(a.c_str() + 3, nullptr, 10);
        const long second = std::strtol(b.c_str() + 3, nullptr, 10);
        return first < second ? -1 : (first > second ? 1 : 0);
    }
    // Every other pair is compared case-insensitively. The result is strcasecmp's sign, not always
    // exactly -1 or 1.
    return ::strcasecmp(a.c_str(), b.c_str());
}

} // namespace vemo::controls::lists
