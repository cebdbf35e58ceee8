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

struct FakeObject {
    enComponentCat category = accClient;
    std::string name;
    std::string className;
    std::string machine; // clients
    std::string version = "1.2.3.4";
};

// Every member answers E_NOTIMPL but the three that the lists read.
class FakeAgent : public com::ComObjectRoot, public IOrvelConfigAgent {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelConfigAgent>>;

    std::map<SHORT, FakeObject> objects; // by object id, listed in id order
    HRESULT idsResult = S_OK;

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
        *size = static_cast<SHORT>(found.size());
        *ids = static_cast<SHORT*>(CoTaskMemAlloc(found.size() * sizeof(SHORT) + sizeof(SHORT)));
        std::copy(found.begin(), found.end(), *ids);
        return S_OK;
    }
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

    HRESULT GetStPhone(SHORT, stPhone*) override { return E_NOTIMPL; }
    HRESULT GetStPort(SHORT, stPort*) override { return E_NOTIMPL; }
    HRESULT GetStPortConfig(SHORT, stPortConfig*) override { return E_NOTIMPL; }
    HRESULT GetStActiveLog(SHORT, stLog*) override { return E_NOTIMPL; }
    HRESULT SetPortLabelByPortID(SHORT, BSTR) override { return E_NOTIMPL; }
    HRESULT GetStPhoneByPortID(SHORT, stPhone*) override { return E_NOTIMPL; }
    HRESULT GetStPortByPortID(SHORT, stPort*) override { return E_NOTIMPL; }
    HRESULT GetStPortConfigByPortID(SHORT, stPortConfig*) override { return E_NOTIMPL; }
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

class ScriptedMenus : public ui::PopupMenus {
public:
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
        for (const auto& item : shown.back()) {
            if (item.id == id) {
                return item.enabled;
            }
        }
        return false;
    }
};

class TestSite : public ControlSite {
public:
    ui::UiLoop& uiLoop() override { return loop; }
    ui::Prompts& prompts() override { return dialogs; }
    ui::PopupMenus& menus() override { return popups; }
    void notify(int code) override { notifications.push_back(code); }

    ui::QueueUiLoop loop;
    ui::ScriptedPrompts dialogs;
    ScriptedMenus popups;
    std::vector<int> notifications;
};

} // namespace vemo::controls::test
