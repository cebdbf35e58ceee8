// The modeless "Phone Properties" dialog of one phone: its identity,
// numbers, states and versions from its own copy of the phone's
// description, the changing values re-read from the agent at every tick
// of a 100 ms timer (only fields whose text changed are written). The
// phone list that opened it hands it a new description when the port is
// refreshed and forgets it when it reports its end. UI thread only.
#pragma once

#include <chrono>

#include "com/com_ptr.h"
#include "controls/lists/PhoneDescription.h"
#include "interfaces/orvel_gostel.h"
#include "ui/dialog_model.h"

namespace vemo::controls::lists {

class CPhonePropertiesDlg : public ui::DialogModel {
public:
    static constexpr int kTemplate = 108;
    static constexpr std::chrono::milliseconds kRefreshPeriod{100};
    static constexpr const char* kDownloadText = "* SOFTWARE DOWNLOAD *";
    enum Field {
        Ok = 1,
        Picture = 203,
        Phone = 501,
        Port = 502,
        Banner = 504,
        Esn = 505,
        State = 506,
        Min = 507,
        MinAnalog = 508,
        Version = 509,
        Compiled = 510,
        Released = 511,
        Scm = 512,
        ChipVersion = 514,
        SlotCycle = 515,
        MobPRev = 516,
        PhoneState = 517,
    };

    CPhonePropertiesDlg(com::ComPtr<IOrvelConfigAgent> agent, const PhoneDescription& description);

    // Fills every field from `description`, which becomes the dialog's.
    void ShowPhone(const PhoneDescription& description);
    // One tick of the timer.
    void Refresh();
    void clicked(int id) override;

    SHORT portId() const { return static_cast<SHORT>(description_.portId); }
    const PhoneDescription& description() const { return description_; }
    // Field texts written by refreshes (unchanged ones are not written).
    int refreshWrites() const { return refreshWrites_; }

private:
    void writeChanged(int id, const std::string& text);
    void showPicture();

    com::ComPtr<IOrvelConfigAgent> agent_;
    PhoneDescription description_;
    int refreshWrites_ = 0;
};

} // namespace vemo::controls::lists
