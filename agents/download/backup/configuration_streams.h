// The named streams of one open phone configuration (mobile properties,
// feature mask, roaming lists, dialing plan, carrier branding), read and
// written the same way by every class that holds a configuration: the ZRN
// configuration accessor and the software-download client's file. A base
// of the holding class, which says where the configuration is:
//   IStorage* readConfiguration()  - the configuration, or null;
//   IStorage* writeConfiguration() - the configuration when it may be
//                                    written, else null;
//   void roamingListWritten()      - a roaming list was stored.
// It takes no lock: it runs on the holder's thread.
#pragma once

#include <vector>

#include "agents/download/backup/backup_streams.h"

namespace vemo::backup {

template <class Holder> class ConfigurationStreams {
public:
    bool WriteMobileProperties(const ZrnMobileProperties& properties)
    {
        IStorage* configuration = holder().writeConfiguration();
        return configuration && writeMobileProperties(configuration, properties);
    }
    bool ReadMobileProperties(ZrnMobileProperties& properties)
    {
        return readMobileProperties(holder().readConfiguration(), properties);
    }

    bool WriteFeatureMask(const BYTE* mask, WORD length)
    {
        IStorage* configuration = holder().writeConfiguration();
        return configuration && writeFeatureMask(configuration, mask, length);
    }
    // A buffer of max(stored, wanted) bytes holding min(stored, wanted)
    // stored ones, the rest zero.
    bool ReadFeatureMask(std::vector<BYTE>& mask, WORD wanted)
    {
        return featureMaskCopy(holder().readConfiguration(), mask, wanted);
    }
    // Zeroes the caller's buffer once the stream is open, then reads
    // min(stored, length) bytes into it.
    bool ReadFeatureMaskInto(BYTE* buffer, WORD length)
    {
        return featureMaskInto(holder().readConfiguration(), buffer, length);
    }
    // The stored length; 0 when nothing could be read or nothing is
    // attached; -1 when the stream cannot be opened.
    int GetFeatureMaskLength() { return featureMaskLength(holder().readConfiguration()); }

    // Roaming lists: whole-stream copies as "Roaming_List_" + "%08d" of the
    // NAM.
    bool WriteRoamingList(IStream* stream, DWORD nam)
    {
        IStorage* configuration = holder().writeConfiguration();
        if (configuration == nullptr) {
            return false;
        }
        holder().roamingListWritten();
        return storeWholeStream(configuration, roamingListName(nam).c_str(), stream);
    }
    bool ReadRoamingList(IStream* stream, DWORD nam)
    {
        return loadWholeStream(holder().readConfiguration(), roamingListName(nam).c_str(), stream);
    }

    bool WriteDialingPlan(IStream* stream) { return storeNamed(kDialingPlanName, stream); }
    bool ReadDialingPlan(IStream* stream)
    {
        return loadWholeStream(holder().readConfiguration(), kDialingPlanName, stream);
    }
    bool WriteCarrierBranding(IStream* stream) { return storeNamed(kCarrierBrandingName, stream); }
    bool ReadCarrierBranding(IStream* stream)
    {
        return loadWholeStream(holder().readConfiguration(), kCarrierBrandingName, stream);
    }

protected:
    ~ConfigurationStreams() = default;

private:
    Holder& holder() { return static_cast<Holder&>(*this); }
    bool storeNamed(const char* name, IStream* stream)
    {
        IStorage* configuration = holder().writeConfiguration();
        return configuration && storeWholeStream(configuration, name, stream);
    }
};

} // namespace vemo::backup
