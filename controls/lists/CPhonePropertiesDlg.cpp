/*
 * Shows one phone's properties dialog from its own PhoneDescription copy. fields() builds the
 * controls, each starting as "Not Valid", and the constructor lays them out and fills them through
 * ShowPhone. Each Refresh then re-reads the changing values through the agent by port id.
 * writeChanged touches only the fields whose text differs and counts those writes.
 */
#include "controls/lists/CPhonePropertiesDlg.h"

namespace vemo::controls::lists {

namespace {

using D = CPhonePropertiesDlg;

constexpr const char* kNotValid = "Not Valid";

std::vector<ui::ControlSpec> fields()
{
    // The picture control comes first. showPicture keeps its text pointing at a strip image.
    std::vector<ui::ControlSpec> table{{D::Picture, {ui::Control::Kind::Text, ""}}};
    const std::pair<int, const char*> labels[] = {{D::Phone, "Phone:"}, {D::Port, "Port:"}, {D::Banner, "Banner:"},
        {D::Esn, "ESN:"}, {D::State, "State:"}, {D::Min, "MIN:"}, {D::MinAnalog, "MIN (Analog):"},
        {D::Version, "Version:"}, {D::Compiled, "Compiled:"}, {D::Released, "Released:"}, {D::Scm, "SCM:"},
        {D::ChipVersion, "YJM:"}, {D::SlotCycle, "Slot Cycle Index:"}, {D::MobPRev, "MOB_P_REV:"},
        {D::PhoneState, "Phone State:"}};
    for (const auto& [id, label] : labels) {
        // Every labelled field starts bold with "Not Valid" until ShowPhone writes it.
        ui::Control field{ui::Control::Kind::Text, kNotValid};
        field.label = label;
        field.bold = true;
        table.push_back({id, std::move(field)});
    }
    table.push_back({CPhonePropertiesDlg::Ok, {ui::Control::Kind::Button, "OK"}});
    return table;
}

// The fields that show a text of the description as it is, in the order
// ShowPhone writes them.
const std::pair<int, std::string PhoneDescription::*> kShownTexts[] = {{D::Phone, &PhoneDescription::typeText},
    {D::Esn, &PhoneDescription::esnText}, {D::Banner, &PhoneDescription::bannerText},
    {D::Min, &PhoneDescription::numberText}, {D::MinAnalog, &PhoneDescription::minAnalogText},
    {D::State, &PhoneDescription::rxStateText}, {D::PhoneState, &PhoneDescription::modemStateText},
    {D::Compiled, &PhoneDescription::compiledText}, {D::Released, &PhoneDescription::releasedText},
    {D::Version, &PhoneDescription::versionText}, {D::Scm, &PhoneDescription::scmText},
    {D::SlotCycle, &PhoneDescription::slotCycleText}, {D::MobPRev, &PhoneDescription::mobPRevText}};

} // namespace

CPhonePropertiesDlg::CPhonePropertiesDlg(com::ComPtr<IOrvelConfigAgent> agent, const PhoneDescription& description)
    : DialogModel("Phone Properties", fields())
    , agent_(std::move(agent))
    , description_(description)
{
    // Template 108: 230 by 223 dialog units.
    setLayout({230, 223,
        {{"", {Phone, Port}, Picture}, {"Info", {Banner, Esn, Min, MinAnalog, State, PhoneState}},
            {"Software", {Version, ChipVersion, Compiled, Released, MobPRev, SlotCycle, Scm}}, {"", {Ok}}}});
    // The fields are filled right away, so the dialog never shows with its initial texts.
    ShowPhone(description);
}

void CPhonePropertiesDlg::ShowPhone(const PhoneDescription& description)
{
    description_ = description;
    showPicture();
    setText(Port, description_.portText);
    // A model id of 0 means no phone is connected: the Phone field says so and the listed fields
    // are emptied, but Port keeps the port's text.
    if (description_.modelId == 0) {
        setText(Phone, "No Phone Connected");
        for (const int id :
            {Banner, Esn, State, Min, MinAnalog, Version, Compiled, Released, Scm, ChipVersion, SlotCycle, MobPRev}) {
            setText(id, "");
        }
        return;
    }
    for (const auto& [id, text] : kShownTexts) {
        // Each member pointer selects the description text for its field.
        setText(id, description_.*text);
    }
    setText(ChipVersion,
        description_.chipVersionText == "Unknown" ? description_.chipVersionText + " (" + description_.vocoderText + ")"
                                                  : description_.chipVersionText);
}

void CPhonePropertiesDlg::Refresh()
{
    // A phone in download mode is not read. Its State and Phone State show kDownloadText instead.
    if (!description_.downloadMode() && agent_) {
        stPhone record{};
        const HRESULT hr = agent_->GetStPhoneByPortID(portId(), &record);
        // A failing read leaves every field untouched for this tick; it only releases the texts
        // the record may hold.
        if (hr != S_OK) {
            freeTexts(record); // whatever a failing read left in it
            return;
        }
        description_.rxStateText = phoneText(record.CDMARxStateStr);
        description_.modemStateText = phoneText(record.KelbStateStr);
        description_.bannerText = phoneText(record.PhoneBanner);
        // SetSlotCycle keeps only the low byte, as the constructor does.
        description_.SetSlotCycle(record.SlotCycle);
        freeTexts(record);
        writeChanged(Banner, description_.bannerText);
    }
    if (description_.downloadMode()) {
        writeChanged(State, kDownloadText);
        writeChanged(PhoneState, kDownloadText);
    } else {
        writeChanged(State, description_.rxStateText);
        writeChanged(PhoneState, description_.modemStateText);
    }
    writeChanged(SlotCycle, description_.slotCycleText);
    showPicture();
}

void CPhonePropertiesDlg::clicked(int id)
{
    // OK, and IDCANCEL (Escape, the close box): the dialog closes.
    if (id == Ok || id == kCancelId) {
        // Both ids end the dialog with that id. Every other id is ignored.
        end(id);
    }
}

void CPhonePropertiesDlg::writeChanged(int id, const std::string& text)
{
    if (control(id).text != text) {
        setText(id, text);
        // Only writes that change a text are counted, so a tick where nothing changed adds
        // nothing.
        ++refreshWrites_;
    }
}

void CPhonePropertiesDlg::showPicture()
{
    // The text names picture ImageIndexForPhone() of the 32-pixel strip. For example, picture pair
    // 4 with the phone locked gives "image:202:5".
    setText(Picture, "image:202:" + std::to_string(description_.ImageIndexForPhone()));
}

} // namespace vemo::controls::lists
