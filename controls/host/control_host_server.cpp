// The container's commands on the server: reaching one by machine name,
// agents created there, another client's use of a phone, object counts and
// clients registered by hand.
#include "controls/host/control_host.h"

#include <QApplication>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/task_memory.h"
#include "interfaces/orvel_gostel.h"

namespace vemo::controls::host {

// "server NAME MACHINE": the busy cursor covers the connect call. The result is stored under NAME
// only when the call succeeds with a non-null pointer, while the HRESULT is printed in every case.
bool ControlHost::reachServer(const std::vector<Word>& words)
{
    if (words.size() != 3) {
        error("usage: server NAME MACHINE");
        return false;
    }
    QApplication::setOverrideCursor(Qt::BusyCursor);
    com::ComPtr<IOrvelServer> server;
    const HRESULT hr = server::ConnectToOrvelServer(words[2].text.c_str(), server.GetAddressOf());
    QApplication::restoreOverrideCursor();
    if (server && SUCCEEDED(hr)) {
        // Stored as IUnknown so that later "$NAME" words can query it for whatever interface they
        // need.
        objects_[words[1].text] = com::ComPtr<IUnknown>(server.Get());
    }
    print("server " + words[1].text + " " + hex(hr));
    return SUCCEEDED(hr);
}

// "agent NAME $SERVER": the object named after the '$' must answer IOrvelServer.
bool ControlHost::createAgent(const std::vector<Word>& words)
{
    if (words.size() != 3 || !words[2].text.starts_with('$')) {
        error("usage: agent NAME $SERVER");
        return false;
    }
    const auto found = objects_.find(words[2].text.substr(1));
    com::ComPtr<IOrvelServer> server;
    if (found == objects_.end() || FAILED(found->second.As(&server))) {
        error("no server " + quoteWord(words[2].text));
        return false;
    }
    auto agent = std::make_unique<server::OwnAgent>();
    const HRESULT hr = agent->create(server.Get(), false);
    if (SUCCEEDED(hr)) {
        // objects_ gets the agent's interface and agents_ keeps the OwnAgent under the same name;
        // the line is printed before the move because it reads agent->id().
        objects_[words[1].text] = com::ComPtr<IUnknown>(agent->agent().Get());
        print("agent " + words[1].text + " " + hex(hr) + " " + std::to_string(agent->id()));
        agents_[words[1].text] = std::move(agent);
    } else {
        print("agent " + words[1].text + " " + hex(hr));
    }
    return SUCCEEDED(hr);
}

bool ControlHost::phoneCommand(const std::vector<Word>& words)
{
    // Expects "phone $SERVER PORT-ID ACTION [NUMBER]": lock and unlock need exactly four words,
    // and mode needs exactly five, with a number. "phone $s 3 mode x" leaves mode empty and so
    // fails with the usage error.
    const auto portId = words.size() >= 4 ? number(words[2].text) : std::nullopt;
    const auto found = words.size() >= 4 && words[1].text.starts_with('$') ? objects_.find(words[1].text.substr(1))
                                                                           : objects_.end();
    const std::string action = words.size() >= 4 ? words[3].text : std::string();
    const auto mode = words.size() == 5 && action == "mode" ? number(words[4].text) : std::nullopt;
    com::ComPtr<IOrvelServer> server;
    const bool known = (words.size() == 4 && (action == "lock" || action == "unlock")) || mode.has_value();
    if (!portId.has_value() || !known || found == objects_.end() || FAILED(found->second.As(&server))) {
        error("usage: phone $SERVER PORT-ID lock|unlock|mode NUMBER");
        return false;
    }
    // The port id is narrowed to SHORT when the phone is looked up.
    const long port = *portId;
    com::ComPtr<IOrvelResources> resources;
    com::ComPtr<IOrvelPhone> phone;
    HRESULT hr = server->GetIOrvelResources(resources.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = resources->GetPhoneByPortId(static_cast<SHORT>(port), phone.GetAddressOf());
    }
    // Each step runs only if the one before succeeded, so the printed HRESULT is the one from the
    // first step that failed.
    if (SUCCEEDED(hr)) {
        hr = action == "lock"    ? phone->LockPhone(lockModeFail)
            : action == "unlock" ? phone->UnlockPhone()
                                 : phone->put_PhoneMode(static_cast<enPhoneMode>(mode.value_or(0)));
    }
    print("phone " + std::to_string(port) + " " + action + " " + hex(hr));
    return SUCCEEDED(hr);
}

bool ControlHost::countObjects(const std::vector<Word>& words)
{
    // "count $AGENT MASK": the first character of the agent word is dropped and the rest is looked
    // up as a name.
    const auto mask = words.size() == 3 ? number(words[2].text) : std::nullopt;
    const auto found = words.size() == 3 ? objects_.find(words[1].text.substr(1)) : objects_.end();
    com::ComPtr<IOrvelConfigAgent> agent;
    if (!mask || found == objects_.end() || FAILED(found->second.As(&agent))) {
        error("usage: count $AGENT CATEGORY-MASK");
        return false;
    }
    SHORT size = 0;
    SHORT* ids = nullptr;
    const HRESULT hr = agent->GetObjectIDs(static_cast<enComponentCat>(*mask), &size, &ids);
    // The count is printed as 0 when no array came back; CoTaskMemFree accepts a null pointer.
    std::string line = "count " + hex(hr) + " " + std::to_string(ids != nullptr ? size : 0);
    for (SHORT i = 0; ids != nullptr && i < size; ++i) {
        line += " " + std::to_string(ids[i]);
    }
    CoTaskMemFree(ids);
    print(line);
    return SUCCEEDED(hr);
}

bool ControlHost::registerClient(const std::vector<Word>& words)
{
    // register takes four words and unregister takes two.
    const bool registering = words[0].text == "register";
    if (words.size() != (registering ? 4u : 2u) || (registering && !words[2].text.starts_with('$'))) {
        error(registering ? "usage: register NAME $SERVER CLIENT-NAME" : "usage: unregister NAME");
        return false;
    }
    if (!registering) {
        const auto found = clients_.find(words[1].text);
        if (found == clients_.end()) {
            error("no client " + quoteWord(words[1].text));
            return false;
        }
        // The entry is erased even when ClientUnregister fails.
        const HRESULT hr = found->second.first->ClientUnregister(found->second.second);
        clients_.erase(found);
        print("unregistered " + words[1].text + " " + hex(hr));
        return SUCCEEDED(hr);
    }
    const auto found = objects_.find(words[2].text.substr(1));
    com::ComPtr<IOrvelServer> server;
    // A name already in clients_ is refused, so one name never holds two registrations.
    if (found == objects_.end() || FAILED(found->second.As(&server)) || clients_.count(words[1].text) != 0) {
        error("no server " + quoteWord(words[2].text) + " or the client name is taken");
        return false;
    }
    // One byte is held back so that the name is always terminated; if gethostname fails, the name
    // stays empty.
    char machine[256] = {};
    ::gethostname(machine, sizeof machine - 1);
    const com::Bstr name(words[3].text.c_str()), machineName(machine);
    SHORT id = 0;
    // Registers under this process's id; the server fills in the client id.
    const HRESULT hr = server->ClientRegister(name.get(), machineName.get(), static_cast<LONG>(::getpid()), 1, &id);
    if (SUCCEEDED(hr)) {
        // Keeps the server and the id so that "unregister" can call ClientUnregister later.
        clients_[words[1].text] = {server, id};
    }
    // The id is printed even on failure; it stays 0 unless the server set it.
    print("registered " + words[1].text + " " + hex(hr) + " " + std::to_string(id));
    return SUCCEEDED(hr);
}

} // namespace vemo::controls::host
