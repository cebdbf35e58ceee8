#include "controls/host/control_host.h"

#include <fstream>
#include <sstream>

#include "platform/replacing_file.h"

namespace vemo::controls::host {

// The state file: one line a control, "NAME _cx CX _cy CY" and then the
// control's own properties as NAME VALUE pairs.
void ControlHost::loadState()
{
    if (stateFile_.empty()) {
        return;
    }
    std::ifstream in(stateFile_);
    std::string line;
    while (std::getline(in, line)) {
        std::string why;
        const auto words = splitCommand(line, why);
        if (!words || words->size() < 5 || words->size() % 2 == 0 || (*words)[1].text != "_cx"
            || (*words)[3].text != "_cy") {
            continue; // a line that is not ours is skipped
        }
        const auto cx = number((*words)[2].text);
        const auto cy = number((*words)[4].text);
        if (cx && cy && *cx >= 16 && *cy >= 16 && *cx <= 4096 && *cy <= 4096) {
            state_[(*words)[0].text] = {static_cast<int>(*cx), static_cast<int>(*cy)};
        }
        // Then the control's own properties: NAME VALUE pairs.
        auto& properties = properties_[(*words)[0].text];
        for (std::size_t i = 5; i + 1 < words->size(); i += 2) {
            if (const auto value = number((*words)[i + 1].text)) {
                properties[(*words)[i].text] = static_cast<LONG>(*value);
            }
        }
    }
}

void ControlHost::saveState()
{
    if (stateFile_.empty()) {
        return;
    }
    std::ostringstream out;
    for (const auto& [name, extent] : state_) {
        out << quoteWord(name) << " _cx " << extent.first << " _cy " << extent.second;
        if (const auto found = properties_.find(name); found != properties_.end()) {
            for (const auto& [property, value] : found->second) {
                out << " " << quoteWord(property) << " " << value;
            }
        }
        out << "\n";
    }
    // Private to its user like every file of ours (0600), and written beside
    // itself and renamed over only once complete.
    const std::string text = out.str();
    if (!platform::replaceFileContents(stateFile_, text.data(), text.size()).ok()) {
        error("cannot write the state file " + quoteWord(stateFile_.string()));
    }
}

} // namespace vemo::controls::host
