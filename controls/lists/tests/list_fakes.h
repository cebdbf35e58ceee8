// Fakes for the list controls' tests: an agent that answers from tables,
// and a container site with a UI loop on the test's thread, scripted
// prompts and menus, and a record of its notifications.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/connection_point.h"
#include "com/object.h"
#include "com/task_memory.h"
#include "controls/server/control_site.h"
#include "interfaces/orvel_gostel.h"
#include "ui/tests/support/scripted_prompts.h"

namespace vemo::controls::test {

// An object as the agent reports it. The tests fill it by aggregate initialisation as {category,
// name, className, machine, version}, so the member order is part of its use. The category decides
// which GetObjectIDs masks and which GetStClient lookups find it.
struct FakeObject {
    enComponentCat category = accClient;
    std::string name;
    std::string className;
    std::string machine; // clients
    std::string version = "1.2.3.4";
};

// A phone as the agent reports it, and the configuration of its port.
struct FakePhone {
    // GetStPhoneByPortID and GetStPortConfigByPortID find a phone by this value, not by its key in
    // phones.
    SHORT portId = 10000;
    std::string type = "Phone 19";
    unsigned char model = 19;
    std::string esn = "2882400018";
    std::string number = "5551234";
    std::string banner = "Vemo";
    enPhoneMode mode = enPhoneMode{};
    LONG locked = 0;
    LONG msp = 0;
    std::string version = "V1";
    std::string chip = "YJM 2";
    std::string rxState = "Idle";
    std::string modemState = "Online";
    unsigned char slotCycle = 2;
    unsigned char scm = 0x25;
    std::string portName = "COM1";
    std::string portLabel;
    // When set, GetStPortConfigByPortID fails with E_FAIL for this phone's port, while GetStPhone
    // and GetStPhoneByPortID still answer.
    bool portConfigFails = false;
};

// Every string field of the record gets a newly allocated BSTR from the phone's text. The vocoder
// version is always 2.3, whatever the phone.
inline void fillPhone(const FakePhone& phone, stPhone* out)
{
    *out = {};
    // The record was zeroed just above, so any field not set here keeps its zero value.
    out->PortId = phone.portId;
    out->PhoneTypeStr = SysAllocString(phone.type.c_str());
    out->PhoneTypeIndex = phone.model;
    out->Esn = SysAllocString(phone.esn.c_str());
    out->MinDigital = SysAllocString(phone.number.c_str());
    out->PhoneBanner = SysAllocString(phone.banner.c_str());
    out->PhoneMode = phone.mode;
    out->PhoneLocked = phone.locked;
    out->mspPresent = phone.msp;
    out->VerDir = SysAllocString(phone.version.c_str());
    out->YJMVer = SysAllocString(phone.chip.c_str());
    out->CDMARxStateStr = SysAllocString(phone.rxState.c_str());
    out->KelbStateStr = SysAllocString(phone.modemState.c_str());
    out->SlotCycle = phone.slotCycle;
    out->SCM = phone.scm;
    out->VocoderVerMajor = 2;
    out->VocoderVerMinor = 3;
}

// Every member answers E_NOTIMPL but those that the lists read.
class FakeAgent : public com::ComObjectRoot, public IOrvelConfigAgent {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelConfigAgent>>;

    // GetObjectIDs walks this map in key order, so matching object ids come out ascending.
    std::map<SHORT, FakeObject> objects; // by object id, listed in id order
    // GetObjectIDs lists these ids only when the mask has the accPhone bit, and puts them after
    // all matching objects. A phone id needs no FakeObject entry to be listed.
    std::map<SHORT, FakePhone> phones; // by object id, listed in id order
    // A failure here makes GetObjectIDs return it before writing size or ids.
    HRESULT idsResult = S_OK;
    int phoneReads = 0; // GetStPhoneByPortID calls
    // GetStPhoneByPortID fills the record's strings, then fails.
    bool phoneReadFailsMidway = false;

    // Linear search by port id. If two phones share a port, the one with the lowest object id
    // wins. The pointer stays valid until that entry is erased from phones.
    FakePhone* phoneOnPort(SHORT portId)
    {
        for (auto& [id, phone] : phones) {
            if (phone.portId == portId) {
                return &phone;
            }
        }
        return nullptr;
    }

    // An object matches when its category shares any bit with mask, so a category of
    // accPhone|accPort matches either mask. Example: with 20001 a client and 20002 an agent, mask
    // accClient gives size 1 and ids {20001}. The block comes from CoTaskMemAlloc and is one SHORT
    // larger than the ids need, so an empty result still gets a block.
    HRESULT GetObjectIDs(enComponentCat mask, SHORT* size, SHORT** ids) override
    {
        if (FAILED(idsResult)) {
            return idsResult;
        }
        std::vector<SHORT> found;
        for (const auto& [id, object] : objects) {
            if ((object.category & mask) != 0) {
                found.push_back(id);
            }
        }
        if ((mask & accPhone) != 0) {
            for (const auto& entry : phones) {
                found.push_back(entry.first);
            }
        }
        *size = static_cast<SHORT>(found.size());
        *ids = static_cast<SHORT*>(CoTaskMemAlloc(found.size() * sizeof(SHORT) + sizeof(SHORT)));
        std::copy(found.begin(), found.end(), *ids);
        return S_OK;
    }
    // An id that only phones holds is not found here and gives E_FAIL. Unlike fillPhone, out is
    // not zeroed first.
    HRESULT GetStActiveObject(SHORT id, stActiveObject* out) override
    {
        const auto found = objects.find(id);
        if (found == objects.end()) {
            return E_FAIL;
        }
        out->Name = SysAllocString(found->second.name.c_str());
        out->ClassName = SysAllocString(found->second.className.c_str());
        out->Cat = found->second.category;
        out->Version = SysAllocString(found->second.version.c_str());
        return S_OK;
    }
    // Only a category exactly equal to accClient answers. A combined category or a missing id gets
    // E_NOINTERFACE. ListId echoes the id asked for.
    HRESULT GetStClient(SHORT id, stClient* out) override
    {
        const auto found = objects.find(id);
        if (found == objects.end() || found->second.category != accClient) {
            return E_NOINTERFACE;
        }
        out->Name = SysAllocString(found->second.name.c_str());
        out->MachineName = SysAllocString(found->second.machine.c_str());
        out->Version = SysAllocString(found->second.version.c_str());
        out->ListId = id;
        out->ProcessId = 77;
        return S_OK;
    }

    // Looks the phone up by object id, whereas GetStPhoneByPortID searches by port.
    HRESULT GetStPhone(SHORT id, stPhone* out) override
    {
        const auto found = phones.find(id);
        if (found == phones.end()) {
            return E_FAIL;
        }
        fillPhone(found->second, out);
        return S_OK;
    }
    HRESULT GetStPort(SHORT, stPort*) override { return E_NOTIMPL; }
    HRESULT GetStPortConfig(SHORT, stPortConfig*) override { return E_NOTIMPL; }
    HRESULT GetStActiveLog(SHORT, stLog*) override { return E_NOTIMPL; }
    HRESULT SetPortLabelByPortID(SHORT, BSTR) override { return E_NOTIMPL; }
    // The call is counted even when it fails. With phoneReadFailsMidway set, the caller gets
    // E_FAIL together with a record already filled with allocated strings.
    HRESULT GetStPhoneByPortID(SHORT portId, stPhone* out) override
    {
        ++phoneReads;
        const FakePhone* phone = phoneOnPort(portId);
        if (phone == nullptr) {
            return E_FAIL;
        }
        fillPhone(*phone, out);
        return phoneReadFailsMidway ? E_FAIL : S_OK;
    }
    HRESULT GetStPortByPortID(SHORT, stPort*) override { return E_NOTIMPL; }
    // A missing phone or portConfigFails gives E_FAIL and leaves out untouched. Otherwise only the
    // id, name and label are set, on a zeroed record.
    HRESULT GetStPortConfigByPortID(SHORT portId, stPortConfig* out) override
    {
        const FakePhone* phone = phoneOnPort(portId);
        if (phone == nullptr || phone->portConfigFails) {
            return E_FAIL;
        }
        *out = {};
        out->PortId = portId;
        out->PortName = SysAllocString(phone->portName.c_str());
        out->PortLabel = SysAllocString(phone->portLabel.c_str());
        return S_OK;
    }
    HRESULT ShutdownClient(SHORT, SHORT) override { return E_NOTIMPL; }
    HRESULT BringClientToForground(SHORT, SHORT) override { return E_NOTIMPL; }
    HRESULT EndLogging(SHORT, SHORT) override { return E_NOTIMPL; }
    HRESULT get_CountActiveObjects(SHORT*) override { return E_NOTIMPL; }
    HRESULT get_CountClients(SHORT*) override { return E_NOTIMPL; }
    HRESULT get_CountPhones(SHORT*) override { return E_NOTIMPL; }
    HRESULT get_CountPorts(SHORT*) override { return E_NOTIMPL; }
    HRESULT get_CountPortConfigs(SHORT*) override { return E_NOTIMPL; }
    HRESULT get_CountActiveLogs(SHORT*) override { return E_NOTIMPL; }
    HRESULT AddPort(BSTR, BSTR, LONG, SHORT*) override { return E_NOTIMPL; }
    HRESULT get_CountActivePhones(SHORT*) override { return E_NOTIMPL; }
    HRESULT RemovePort(SHORT) override { return E_NOTIMPL; }
    HRESULT DisablePort(SHORT) override { return E_NOTIMPL; }
    HRESULT EnablePort(SHORT) override { return E_NOTIMPL; }
    HRESULT GetPortIds(SHORT*, SHORT**) override { return E_NOTIMPL; }
};

// Records each menu the control shows and answers every one with the same item id.
class ScriptedMenus : public ui::PopupMenus {
public:
    // The item id that every following track call returns.
    int answer = 0;
    std::vector<std::vector<ui::MenuItem>> shown;
    int track(const std::vector<ui::MenuItem>& menu) override
    {
        shown.push_back(menu);
        return answer;
    }
    // Whether the last menu shown offers `id` enabled.
    bool enabled(int id) const
    {
        // Reads shown.back(), so at least one menu must have been shown. An id the last menu lacks
        // counts as disabled.
        for (const auto& item : shown.back()) {
            if (item.id == id) {
                return item.enabled;
            }
        }
        return false;
    }
};

// The site records everything the control sends out in public members, and its loop and timers run
// only when the test drives them.
class TestSite : public ControlSite {
public:
    ui::UiLoop& uiLoop() override { return loop; }
    ui::Prompts& prompts() override { return dialogs; }
    ui::PopupMenus& menus() override { return popups; }
    void notify(int code) override { notifications.push_back(code); }
    void showModeless(ui::DialogModel& dialog) override { modeless.push_back(&dialog); }
    void raise(ui::DialogModel& dialog) override { raised.push_back(&dialog); }
    bool userMode() const override { return ambientUserMode; }
    // The timer never fires on its own; tick() calls it. Keys come from a counter and are never
    // reused. The lambda handed to the subscription erases exactly this entry.
    ui::Subscription startTimer(std::chrono::milliseconds period, std::function<void()> tick) override
    {
        const int key = nextTimer++;
        timers[key] = {period, std::move(tick)};
        return ui::Subscription([this, key] { timers.erase(key); });
    }
    // Every running timer's period passes once.
    void tick()
    {
        // The keys are copied first because a tick may start or stop timers. The lookup before
        // each call skips a timer that an earlier tick removed. A timer started during the pass
        // waits for the next tick.
        std::vector<int> keys;
        for (const auto& entry : timers) {
            keys.push_back(entry.first);
        }
        for (const int key : keys) {
            if (const auto found = timers.find(key); found != timers.end()) {
                // The callback is copied out so it stays alive even if it cancels its own timer
                // while it runs.
                auto tick = found->second.second;
                tick();
            }
        }
    }

    ui::QueueUiLoop loop;
    ui::ScriptedPrompts dialogs;
    ScriptedMenus popups;
    std::vector<int> notifications;
    std::vector<ui::DialogModel*> modeless;
    std::vector<ui::DialogModel*> raised;
    // Maps each key to its period and callback. The period is stored, but tick() ignores it.
    std::map<int, std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
    int nextTimer = 0;
    // The value that userMode() reports.
    bool ambientUserMode = true;
};

} // namespace vemo::controls::test
