// The display texts of one listed phone, as the phone list shows them in
// its row and the phone properties dialog in its fields, built from the
// configuration agent's phone record and the configuration of its port;
// the picture the phone gets; and the store of descriptions that each
// phone list keeps for its own rows (found by port id, newest first).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controls/lists/keyed_rows.h"
#include "interfaces/orvel_gostel.h"

namespace vemo::controls::lists {

// Mode 2 (download) or 6 (stream download).
bool inDownloadMode(enPhoneMode mode);

// Whether the phone list shows a row for the record: a known phone type,
// download mode, or an MSP present.
bool phoneListed(const stPhone& record);

class PhoneDescription {
public:
    // Copies what it shows; the record stays the caller's.
    PhoneDescription(const stPhone& record, BSTR portName, BSTR portLabel);
    virtual ~PhoneDescription() = default;

    LONG GetKey() const { return portId; }
    void SetKey(LONG key) { portId = key; }
    // The pair of the model id's picture, plus 1 when locked.
    int ImageIndexForPhone() const;
    // The slot cycle text from the low eight bits of `value`.
    void SetSlotCycle(LONG value);
    bool downloadMode() const { return inDownloadMode(phoneMode); }

    LONG portId = 0;
    ULONG modelId = 0;
    std::string typeText;
    ULONG esnValue = 0;
    std::string esnText;
    std::string numberText;
    std::string bannerText;
    std::string portText;
    // Empty for a phone in download mode.
    std::string minAnalogText;
    std::string versionText;
    std::string compiledText;
    std::string releasedText;
    std::string rxStateText;
    std::string modemStateText;
    std::string scmText;
    std::string slotCycleText;
    std::string vocoderText;
    std::string mobPRevText;
    std::string chipVersionText;
    enPhoneMode phoneMode = enPhoneMode{};
    LONG locked = 0;
    bool mspPresent = false;
};

// A text of a phone as the list shows it: cut to 255 bytes at a whole
// character; control characters become blanks and bytes that are not
// UTF-8 the replacement character, so that nothing in it acts on the view.
std::string phoneText(BSTR text);

// Port names compared as the lists sort them: without regard to case, and
// two names beginning with "com" by the number after it.
int comparePortNames(const std::string& a, const std::string& b);

// The descriptions a phone list keeps for its own rows, by port id.
using PhoneDescriptionList = KeyedRows<PhoneDescription, &PhoneDescription::GetKey>;

} // namespace vemo::controls::lists
