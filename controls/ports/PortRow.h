// One listed port of a port list (its texts, state and picture, made from
// the agent's port and phone records), the store of one list's rows, and
// the order of the list's sort codes. UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "controls/lists/keyed_rows.h"
#include "interfaces/orvel_gostel.h"

namespace vemo::controls::ports {

// The pictures of the strips 201 and 204.
enum PortPicture { kPictureConnector = 1, kPictureStopped = 3, kPicturePending = 4 };

class CPortRow {
public:
    // The row of `port` with the phone record the agent gave for it;
    // `phoneFound` tells whether that request succeeded.
    CPortRow(const stPortConfig& port, const stPhone& phone, bool phoneFound);

    LONG key() const { return portId; }

    LONG portId = 0;
    std::string portName;
    std::string portLabel;
    std::string phoneText;
    std::string baudText;
    std::string stateText;
    SHORT portState = 0;
    bool usb = false;
    int picture = kPictureConnector;

    // The label column's text: the label, or the port name without one.
    const std::string& labelOrName() const { return portLabel.empty() ? portName : portLabel; }
};

// The state column's text, the baud text and the picture of a state.
struct PortStateLook {
    const char* text;
    bool showsRate; // the rate (or "USB") rather than "N/A"
    int picture;
};
PortStateLook portStateLook(SHORT state);

// The rows of one port list in the order added; a search finds the newest
// row of a key.
using CPortRowStore = lists::KeyedRows<CPortRow, &CPortRow::key>;

// The sort codes 1 to 5 (port name, state, label, phone, baud); a negative
// code sorts descending. Negative: `first` goes before `second`.
int ComparePortRows(const CPortRow& first, const CPortRow& second, int code);

} // namespace vemo::controls::ports
