// A client of the service-programming agent in the server program, for the
// tests across processes. It activates OrvelServer (started on demand),
// registers, creates the agent with ComponentCreate(
// "Tessovar.OrvelServiceProgAgent.1", -1), advises a sink of its events and
// says "ready". Then it reads commands from standard input, one a line, and
// answers each with one line "<command> <HRESULT in hex>":
//
//   wait COMn              until the phone on COMn is ready in diagnostic mode
//   connect COMn ESN MODEL RF   ConnectAgentToPhone (MODEL a signed byte)
//   disconnect DESTROY     DisconnectAgentFromPhone
//   load|save|loadrf|saverf SPC   the threaded requests
//   test1                  Test1
//   proc N                 ThreadProcedure(N) straight on the component
//   create MODEL SW RF [UPPER]   CreatePhoneModel with a byte array 0..UPPER
//   exclusive V            ExclusivePhoneAccess
//   meid                   "meid <valid> <m0> <m1>" (GetMEID)
//   stream-save FILE MODEL  a new compound file FILE; SaveToStream into its
//                          configuration storage MODEL ("%08d")/"Backup",
//                          committed by this client
//   stream-load FILE MODEL  LoadFromStream from that storage (read only)
//   prl|plan|carrier FILE MODEL [NAM]   LoadPRL (NAM) with the storage's
//                          "Roaming_List_%08d", LoadDialingPlan with its
//                          "DialingPlan", LoadCarrierInfo with its
//                          "CarrierBranding"
//   stream-cut FILE MODEL ITEM   cuts the record stream of ITEM (index 0)
//                          in that storage to 10 bytes
//   stream-bad KIND         LoadFromStream with a null pointer (null), a
//                          plain stream (stream), an empty storage (empty)
//   props                  "props <name>=<HRESULT>[:<value>] ..." of every
//                          read-only property
//   feature ID VALUE       "feature <HRESULT> <setOK>" (SetFeature)
//   mask                   "mask <HRESULT> <n> <hex>" (GetFeatureMask)
//   dynput SPC B0 .. Bn    "dynput <HRESULT> <pResult>" (PutDynFeature)
//   dfquery                "dfquery <HRESULT> <n> <status>" (DFItemQuery)
//   quit                   removes the agent, unregisters, ends with 0
//
// Events are printed as they come: "thread <type> <HRESULT>" and
// "nv <state> <command> <item> <status> <first data>".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/object.h"
#include "com/rpc/proxy.h"
#include "com/memory_stream.h"
#include "com/safearray.h"
#include "com/storage/structured_storage.h"
#include "interfaces/orvel_fendra.h"
#include "interfaces/orvel_server.h"
#include "interfaces/server_classes.h"

// Drives the service-programming agent from a line protocol so that tests in another process can
// script it. main registers the marshaller tables, activates the server, registers, creates the
// agent, advises a PrintingSink and prints "ready". After that, each input line's first word is
// dispatched: meid is handled inline, report handles commands that print their own line, and run
// handles the rest, returning an HRESULT that main prints. The storage helpers all address the
// same root/"%08d"/"Backup" layout, and every output line goes through say.
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_shared[];
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_server[];
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_fendra[];

namespace {

using namespace std::chrono_literals;
using namespace vemo;

// Guards stdout, because the sink's event callbacks and the command loop both print through say
// and their lines must not interleave.
std::mutex outputLock;

// Flushes after each line so a reader on a pipe sees every answer and event at once rather than
// when the buffer fills.
void say(const std::string& line)
{
    std::lock_guard guard(outputLock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Prints the raw 32 bits as eight upper-case hex digits, so a negative value such as E_FAIL reads
// 80004005. It is also used for plain LONGs such as the ESN.
std::string hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
    return text;
}

// Event sink that exposes only IOrvelServiceProgEvents; each callback prints one line and returns
// S_OK.
class PrintingSink : public com::ComObjectRoot, public IOrvelServiceProgEvents {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelServiceProgEvents>>;
    HRESULT MyEvent(LONG number) override
    {
        say("my-event " + std::to_string(number));
        return S_OK;
    }
    HRESULT ThreadHResult(LONG type, LONG result) override
    {
        say("thread " + std::to_string(type) + " " + hex(result));
        return S_OK;
    }
    HRESULT NVStatus(CHAR state, CHAR command, SHORT item, SHORT status, LONG firstData) override
    {
        std::ostringstream line;
        // Command is printed as an unsigned byte (0..255), and item and status as unsigned 16-bit
        // values, so an item of -1 prints as 65535.
        line << "nv " << int{state} << " " << int{static_cast<BYTE>(command)} << " " << static_cast<USHORT>(item) << " "
             << static_cast<USHORT>(status) << " " << hex(firstData);
        say(line.str());
        return S_OK;
    }
};

// The two ids are kept because shutdown passes them back to ComponentRemove and ClientUnregister;
// component and agent are two interfaces of the same created object.
struct Client {
    com::ComPtr<IOrvelServer> server;
    SHORT clientId = 0;
    SHORT agentId = 0;
    com::ComPtr<IOrvelComponent> component;
    com::ComPtr<IOrvelServiceProgAgent> agent;
};

// Resolves a port name through resources and then port config, and stops at the first failing call
// with its HRESULT; id is only written by GetPortIdByPortName.
HRESULT portIdOf(IOrvelServer* server, const std::string& name, SHORT& id)
{
    com::ComPtr<IOrvelResources> resources;
    com::ComPtr<IOrvelPortConfig> config;
    HRESULT hr = server->GetIOrvelResources(resources.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = resources->GetIOrvelPortConfig(config.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = config->GetPortIdByPortName(com::Bstr(name).get(), &id);
    }
    return hr;
}

// Until the phone on the port is ready in diagnostic mode (after a save's
// reset it refuses a mode switch until then), within 60 s.
HRESULT waitForPhone(IOrvelServer* server, const std::string& name)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    HRESULT hr = E_FAIL;
    while (std::chrono::steady_clock::now() < deadline) {
        SHORT id = 0;
        com::ComPtr<IOrvelResources> resources;
        com::ComPtr<IOrvelPhone> phone;
        enPhoneStatus status = phoneStatusNone;
        enPhoneMode mode = modeNone;
        // Every attempt looks the port id and phone object up again rather than caching them. The
        // && chain leaves hr at the first failed call, or at S_OK when all calls succeed but the
        // phone is not yet ready.
        if (SUCCEEDED(hr = portIdOf(server, name, id))
            && SUCCEEDED(hr = server->GetIOrvelResources(resources.GetAddressOf()))
            && SUCCEEDED(hr = resources->GetPhoneByPortId(id, phone.GetAddressOf()))
            && SUCCEEDED(hr = phone->get_PhoneStatus(&status)) && SUCCEEDED(hr = phone->get_PhoneMode(&mode))
            && status == phoneStatusReady && mode == modeDiagnostic) {
            return S_OK;
        }
        // Polling every 20 ms gives at most about 3000 attempts before the deadline.
        std::this_thread::sleep_for(20ms);
    }
    // When the last attempt's calls all succeeded but the phone never became ready, hr is S_OK, so
    // E_FAIL is returned instead of a false success.
    return FAILED(hr) ? hr : E_FAIL;
}

// UPPER defaults to -2, which passes a null array. -1 passes an empty vector, and n >= 0 passes
// n+1 elements holding 1, 2, ..., so UPPER 2 gives {1,2,3}.
HRESULT createPhoneModel(IOrvelServiceProgAgent* agent, std::istringstream& words)
{
    int model = 0;
    int version = 0;
    long rf = 0;
    long upper = -2;
    words >> model >> version >> rf >> upper;
    SAFEARRAY* array = nullptr;
    if (upper >= -1) {
        array = SafeArrayCreateVector(VT_I1, 0, static_cast<ULONG>(upper + 1));
        void* raw = nullptr;
        if (upper >= 0 && SUCCEEDED(SafeArrayAccessData(array, &raw))) {
            for (long i = 0; i <= upper; ++i) {
                static_cast<CHAR*>(raw)[i] = static_cast<CHAR>(i + 1);
            }
            SafeArrayUnaccessData(array);
        }
    }
    // The model is truncated to CHAR and the version to SHORT. The client created the array, so it
    // destroys it after the call whatever the result.
    const HRESULT hr = agent->CreatePhoneModel(static_cast<CHAR>(model), static_cast<SHORT>(version), array, rf);
    if (array != nullptr) {
        SafeArrayDestroy(array);
    }
    return hr;
}

// Zero-pads to eight digits, e.g. 42 becomes "00000042". It names the model storage, the
// roaming-list NAM suffix, the item storage and the record stream.
std::string configurationName(int model)
{
    char name[16];
    std::snprintf(name, sizeof name, "%08d", model);
    return name;
}

// The configuration storage of FILE for MODEL: created in a new file, or
// opened read only.
HRESULT openConfiguration(const std::string& file, int model, bool create, com::ComPtr<IStorage>& root,
    com::ComPtr<IStorage>& modelStorage, com::ComPtr<IStorage>& configuration)
{
    const com::Bstr path(file);
    const com::Bstr modelName(configurationName(model));
    const com::Bstr backup("Backup");
    // All three levels use the same flags, and sub-storages of a compound file must be opened
    // share-exclusive. Creating overwrites an existing file (STGM_CREATE), while opening is read
    // only.
    const DWORD element = STGM_SHARE_EXCLUSIVE | (create ? STGM_READWRITE | STGM_CREATE : STGM_READ);
    // ReleaseAndGetAddressOf drops whatever the caller's pointer held before it is overwritten.
    HRESULT hr = create ? StgCreateDocfile(path.get(), element, 0, root.ReleaseAndGetAddressOf())
                        : StgOpenStorage(path.get(), nullptr, element, nullptr, 0, root.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = create
            ? root->CreateStorage(modelName.get(), element, 0, 0, modelStorage.ReleaseAndGetAddressOf())
            : root->OpenStorage(modelName.get(), nullptr, element, nullptr, 0, modelStorage.ReleaseAndGetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = create ? modelStorage->CreateStorage(backup.get(), element, 0, 0, configuration.ReleaseAndGetAddressOf())
                    : modelStorage->OpenStorage(backup.get(), nullptr, element, nullptr, 0,
                        configuration.ReleaseAndGetAddressOf());
    }
    return hr;
}

// Uses the fixed SPC "000000" and hands the agent the innermost "Backup" storage, not the file
// root.
HRESULT saveToFile(IOrvelServiceProgAgent* agent, const std::string& file, int model)
{
    com::ComPtr<IStorage> root;
    com::ComPtr<IStorage> modelStorage;
    com::ComPtr<IStorage> configuration;
    HRESULT hr = openConfiguration(file, model, true, root, modelStorage, configuration);
    if (SUCCEEDED(hr)) {
        hr = agent->SaveToStream(com::Bstr("000000").get(), configuration.Get(), 0);
    }
    // The client owns the file: it commits it, and only after a good save.
    if (SUCCEEDED(hr) && SUCCEEDED(hr = configuration->Commit(STGC_DEFAULT))
        && SUCCEEDED(hr = modelStorage->Commit(STGC_DEFAULT))) {
        hr = root->Commit(STGC_DEFAULT);
    }
    return hr;
}

// "stream-load" passes the whole configuration storage. The other commands open one named stream
// in it read only, and NAM serves both for the stream name and for LoadPRL's argument: "prl f 5 1"
// opens "Roaming_List_00000001" and calls LoadPRL(1, ...). When NAM is omitted it stays 0.
HRESULT loadFromFile(IOrvelServiceProgAgent* agent, const std::string& command, const std::string& file, int model,
    int nam)
{
    com::ComPtr<IStorage> root;
    com::ComPtr<IStorage> modelStorage;
    com::ComPtr<IStorage> configuration;
    HRESULT hr = openConfiguration(file, model, false, root, modelStorage, configuration);
    if (FAILED(hr)) {
        return hr;
    }
    if (command == "stream-load") {
        return agent->LoadFromStream(com::Bstr("000000").get(), configuration.Get(), 0);
    }
    // Any command other than "prl" or "plan" that reaches this point is treated as "carrier".
    const std::string name = command == "prl" ? "Roaming_List_" + configurationName(nam)
        : command == "plan"                   ? "DialingPlan"
                                              : "CarrierBranding";
    com::ComPtr<IStream> stream;
    hr = configuration->OpenStream(com::Bstr(name).get(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
        stream.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    return command == "prl" ? agent->LoadPRL(static_cast<SHORT>(nam), stream.Get())
        : command == "plan" ? agent->LoadDialingPlan(stream.Get())
                            : agent->LoadCarrierInfo(stream.Get());
}

// Walks root, model "%08d", "Backup", item "%08d" and then the record stream "00000000", all
// read-write. It truncates that stream to 10 bytes so a load meets a short record.
HRESULT cutRecord(const std::string& file, int model, int item)
{
    const DWORD mode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    com::ComPtr<IStorage> root;
    com::ComPtr<IStorage> modelStorage;
    com::ComPtr<IStorage> configuration;
    com::ComPtr<IStorage> itemStorage;
    com::ComPtr<IStream> record;
    HRESULT hr = StgOpenStorage(com::Bstr(file).get(), nullptr, mode, nullptr, 0, root.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = root->OpenStorage(com::Bstr(configurationName(model)).get(), nullptr, mode, nullptr, 0,
            modelStorage.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = modelStorage->OpenStorage(com::Bstr("Backup").get(), nullptr, mode, nullptr, 0,
            configuration.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = configuration->OpenStorage(com::Bstr(configurationName(item)).get(), nullptr, mode, nullptr, 0,
            itemStorage.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = itemStorage->OpenStream(com::Bstr(configurationName(0)).get(), nullptr, mode, 0, record.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        ULARGE_INTEGER size{};
        size.QuadPart = 10;
        hr = record->SetSize(size);
    }
    // The stream is released before its storages are committed.
    record.Reset();
    // Commits the item storage first and the root last, and stops committing after the first
    // failure.
    for (IStorage* storage : {itemStorage.Get(), configuration.Get(), modelStorage.Get(), root.Get()}) {
        if (SUCCEEDED(hr)) {
            hr = storage->Commit(STGC_DEFAULT);
        }
    }
    return hr;
}

// "null" passes no object and "stream" passes a memory stream holding 19 bytes of text instead of
// a storage. Any other word, including a missing one, reaches the empty-storage case.
HRESULT loadBadInput(IOrvelServiceProgAgent* agent, const std::string& kind)
{
    const com::Bstr spc("000000");
    if (kind == "null") {
        return agent->LoadFromStream(spc.get(), nullptr, 0);
    }
    if (kind == "stream") {
        com::ComPtr<IStream> stream;
        HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf());
        ULONG written = 0;
        if (SUCCEEDED(hr)) {
            hr = stream->Write("not a configuration", 19, &written);
        }
        return FAILED(hr) ? hr : agent->LoadFromStream(spc.get(), stream.Get(), 0);
    }
    com::ComPtr<IStorage> empty;
    // A null name makes a temporary docfile, and STGM_DELETEONRELEASE removes it when the last
    // reference goes.
    HRESULT hr = StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE,
        0, empty.GetAddressOf());
    return FAILED(hr) ? hr : agent->LoadFromStream(spc.get(), empty.Get(), 0);
}

// Gives "none" when the array's data can't be accessed, otherwise "<count> <hex bytes>", e.g.
// {0x01,0xAB} becomes "2 01AB".
std::string bytesHex(SAFEARRAY* array)
{
    std::string text;
    com::SafeArrayData<BYTE> data(array);
    if (!data.ok()) {
        return "none";
    }
    text = std::to_string(data.elements().size()) + " ";
    for (const BYTE byte : data.elements()) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", byte);
        text += two;
    }
    return text;
}

// Every read-only property, as one line.
std::string properties(IOrvelServiceProgAgent* agent)
{
    std::string line = "props";
    const auto add = [&](const char* name, HRESULT hr, const std::string& value) {
        // The ":value" part is added only on success, so a failed property shows just
        // "name=<HRESULT>".
        line += std::string(" ") + name + "=" + hex(hr) + (SUCCEEDED(hr) ? ":" + value : "");
    };
    // Takes ownership of the returned BSTR: it copies the text, frees the string, and prints
    // "null" for a null result.
    const auto text = [](BSTR value) {
        std::string copy = value == nullptr ? "null" : std::string(com::bstrView(value));
        SysFreeString(value);
        return copy;
    };
    CHAR c = 0;
    SHORT s = 0;
    LONG l = 0;
    BYTE b = 0;
    BSTR str = nullptr;
    HRESULT hr = agent->get_modelId(&c);
    add("modelId", hr, std::to_string(c));
    hr = agent->get_swVersion(&s);
    add("swVersion", hr, std::to_string(s));
    // Each probed id is reported under its own name, e.g. "Feature431" or "Feature-1".
    for (const LONG id : {0, 431, 432, -1}) {
        hr = agent->get_Feature(id, &c);
        add(("Feature" + std::to_string(id)).c_str(), hr, std::to_string(c));
    }
    // The returned reference is released at once; only whether an object came back is reported.
    IUnknown* model = nullptr;
    hr = agent->get_PhoneModel(&model);
    add("PhoneModel", hr, model != nullptr ? "object" : "null");
    if (model != nullptr) {
        model->Release();
    }
    hr = agent->get_BuildVersion(&str);
    add("BuildVersion", hr, text(str));
    hr = agent->get_PhoneStatus(&l);
    add("PhoneStatus", hr, std::to_string(l));
    hr = agent->get_PhoneESN(&l);
    add("PhoneESN", hr, hex(l));
    hr = agent->get_PhoneModelId(&b);
    add("PhoneModelId", hr, std::to_string(b));
    // str is reset before each BSTR getter, so a getter that leaves it untouched can't make text
    // free the previous, already freed string.
    str = nullptr;
    hr = agent->get_PhoneBuildVersion(&str);
    add("PhoneBuildVersion", hr, text(str));
    hr = agent->get_PhoneNvMajorVer(&s);
    add("PhoneNvMajorVer", hr, std::to_string(s));
    hr = agent->get_PhoneNvMinorVer(&s);
    add("PhoneNvMinorVer", hr, std::to_string(s));
    str = nullptr;
    hr = agent->get_PhonePortName(&str);
    add("PhonePortName", hr, text(str));
    hr = agent->get_PortStatus(&l);
    add("PortStatus", hr, std::to_string(l));
    hr = agent->get_LoadInterfaceCount(&s);
    add("LoadInterfaceCount", hr, std::to_string(s));
    hr = agent->get_SaveInterfaceCount(&s);
    add("SaveInterfaceCount", hr, std::to_string(s));
    hr = agent->get_LoadRfInterfaceCount(&s);
    add("LoadRfInterfaceCount", hr, std::to_string(s));
    hr = agent->get_SaveRfInterfaceCount(&s);
    add("SaveRfInterfaceCount", hr, std::to_string(s));
    hr = agent->get_PhoneHasFeatureQuery(&s);
    add("PhoneHasFeatureQuery", hr, std::to_string(s));
    hr = agent->get_PhoneHasEFS(&s);
    add("PhoneHasEFS", hr, std::to_string(s));
    return line;
}

// The commands that print their own line.
bool report(IOrvelServiceProgAgent* agent, const std::string& command, std::istringstream& words)
{
    // Returns true when it printed the command's line itself, so main skips run and the generic
    // "<command> <HRESULT>" answer.
    if (command == "props") {
        say(properties(agent));
        return true;
    }
    if (command == "feature") {
        long id = 0;
        long value = 0;
        words >> id >> value;
        // Seeded with 7 so the output shows whether SetFeature wrote the flag.
        SHORT ok = 7;
        const HRESULT hr = agent->SetFeature(id, value, &ok);
        say("feature " + hex(hr) + " " + std::to_string(ok));
        return true;
    }
    if (command == "mask" || command == "dfquery") {
        SAFEARRAY* array = nullptr;
        BYTE status = 0;
        // The agent allocates the returned array; it is destroyed here after printing.
        const HRESULT hr = command == "mask" ? agent->GetFeatureMask(&array) : agent->DFItemQuery(&array, &status);
        say(command + " " + hex(hr) + " " + bytesHex(array)
            + (command == "dfquery" ? " " + std::to_string(status) : ""));
        if (array != nullptr) {
            SafeArrayDestroy(array);
        }
        return true;
    }
    if (command == "dynput") {
        std::string spc;
        words >> spc;
        std::vector<CHAR> bytes;
        // Reads integers until extraction fails, keeping the low 8 bits of each as a CHAR.
        for (int value = 0; words >> value;) {
            bytes.push_back(static_cast<CHAR>(value));
        }
        // With no bytes this is a zero-length vector and the copy is skipped.
        SAFEARRAY* array = SafeArrayCreateVector(VT_I1, 0, static_cast<ULONG>(bytes.size()));
        if (!bytes.empty()) {
            com::SafeArrayData<CHAR> data(array);
            std::copy(bytes.begin(), bytes.end(), data.elements().begin());
        }
        // Seeded with all ones so an untouched result is visible as FFFFFFFF.
        ULONG result = 0xFFFFFFFF;
        const HRESULT hr = agent->PutDynFeature(&result, array, com::Bstr(spc).get());
        SafeArrayDestroy(array);
        say("dynput " + hex(hr) + " " + hex(static_cast<HRESULT>(result)));
        return true;
    }
    return false;
}

// Returns the HRESULT that main prints. An unknown command, including the empty word from a blank
// line, gives E_INVALIDARG.
HRESULT run(Client& client, const std::string& command, std::istringstream& words)
{
    IOrvelServiceProgAgent* agent = client.agent.Get();
    std::string text;
    if (command == "wait") {
        words >> text;
        return waitForPhone(client.server.Get(), text);
    }
    if (command == "connect") {
        unsigned long esn = 0;
        int model = 0;
        long rf = 0;
        // The ESN is read unsigned, and the model is read as int and then cut to a signed CHAR, so
        // "-3" is accepted.
        words >> text >> esn >> model >> rf;
        SHORT id = 0;
        const HRESULT hr = portIdOf(client.server.Get(), text, id);
        // A port name the server can't resolve returns that failure without calling the agent.
        return FAILED(hr) ? hr : agent->ConnectAgentToPhone(id, esn, static_cast<CHAR>(model), rf);
    }
    if (command == "disconnect") {
        long destroy = 0;
        words >> destroy;
        return agent->DisconnectAgentFromPhone(destroy);
    }
    if (command == "load" || command == "save" || command == "loadrf" || command == "saverf") {
        words >> text;
        const com::Bstr spc(text);
        return command == "load"  ? agent->LoadFromPhone(spc.get())
            : command == "save"   ? agent->SaveToPhone(spc.get())
            : command == "loadrf" ? agent->LoadRfCalFromPhone(spc.get())
                                  : agent->SaveRfCalToPhone(spc.get());
    }
    if (command == "test1") {
        return agent->Test1();
    }
    if (command == "proc") {
        int index = 0;
        words >> index;
        // Goes through the IOrvelComponent interface rather than the agent interface.
        return client.component->ThreadProcedure(static_cast<SHORT>(index));
    }
    if (command == "create") {
        return createPhoneModel(agent, words);
    }
    if (command == "stream-save" || command == "stream-load" || command == "prl" || command == "plan"
        || command == "carrier") {
        int model = 0;
        int nam = 0;
        words >> text >> model >> nam;
        return command == "stream-save" ? saveToFile(agent, text, model)
                                        : loadFromFile(agent, command, text, model, nam);
    }
    if (command == "stream-cut") {
        int model = 0;
        int item = 0;
        words >> text >> model >> item;
        return cutRecord(text, model, item);
    }
    if (command == "stream-bad") {
        words >> text;
        return loadBadInput(agent, text);
    }
    if (command == "exclusive") {
        int value = 0;
        words >> value;
        return agent->put_ExclusivePhoneAccess(static_cast<SHORT>(value));
    }
    return E_INVALIDARG;
}

// Prints the step that failed with its HRESULT and yields process exit code 2.
int fail(const char* step, HRESULT hr)
{
    say(std::string("failed ") + step + " " + hex(hr));
    return 2;
}

} // namespace

int main()
{
    // The marshallers must be registered before the first cross-process call, so that proxies for
    // these interfaces can be built.
    com::rpc::registerMarshallers(vemoMarshallers_orvel_shared);
    com::rpc::registerMarshallers(vemoMarshallers_orvel_server);
    com::rpc::registerMarshallers(vemoMarshallers_orvel_fendra);
    Client client;
    // Activates the server out of process. The short-circuit in the next line keeps the HRESULT of
    // whichever step failed.
    HRESULT hr = CoCreateInstance(CLSID_OrvelServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IOrvelServer,
        client.server.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr) || FAILED(hr = client.server->WaitForServerRunning(0))) {
        return fail("server", hr);
    }
    // Registers with this process's id. The returned clientId is needed for ClientUnregister at
    // the end.
    if (FAILED(hr = client.server->ClientRegister(com::Bstr("serviceprog client").get(), com::Bstr("here").get(),
                   static_cast<LONG>(::getpid()), 1, &client.clientId))) {
        return fail("register", hr);
    }
    // The component is created by ProgID, and As queries the same object for the agent interface;
    // either failure ends with "failed create".
    if (FAILED(hr = client.server->ComponentCreate(com::Bstr("Tessovar.OrvelServiceProgAgent.1").get(), -1,
                   &client.agentId, client.component.ReleaseAndGetAddressOf()))
        || FAILED(hr = client.component.As(&client.agent))) {
        return fail("create", hr);
    }
    com::ComPtr<IConnectionPointContainer> container;
    com::ComPtr<IConnectionPoint> point;
    // The sink is advised through its IUnknown, and the returned cookie is kept for Unadvise at
    // shutdown.
    com::ComPtr<com::ComObject<PrintingSink>> sink;
    DWORD cookie = 0;
    if (FAILED(hr = client.component.As(&container))
        || FAILED(hr = container->FindConnectionPoint(IID_IOrvelServiceProgEvents, point.GetAddressOf()))
        || FAILED(hr = com::makeObject(&sink)) || FAILED(hr = point->Advise(sink->unknown(), &cookie))) {
        return fail("advise", hr);
    }
    // "ready" is printed only after Advise succeeds, so events caused by the first command are not
    // missed.
    say("ready");
    // The loop ends on "quit" or at end of input; both paths take the same shutdown below.
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "quit") {
            break;
        }
        // Prints only GetMEID's out values; the call's HRESULT goes into hr but is not printed.
        if (command == "meid") {
            LONG m0 = 0;
            LONG m1 = 0;
            LONG valid = 0;
            hr = client.agent->GetMEID(&m0, &m1, &valid);
            say("meid " + std::to_string(valid) + " " + hex(m0) + " " + hex(m1));
            continue;
        }
        if (report(client.agent.Get(), command, words)) {
            continue;
        }
        hr = run(client, command, words);
        say(command + " " + hex(hr));
    }
    // Shutdown stops events first, then drops the interface pointers, then asks the server to
    // remove the component and unregister the client by the saved ids. Their results are not
    // checked and the exit code is 0.
    point->Unadvise(cookie);
    point.Reset();
    container.Reset();
    client.agent.Reset();
    client.component.Reset();
    client.server->ComponentRemove(client.agentId);
    client.server->ClientUnregister(client.clientId);
    return 0;
}
