// What the update program's headless tests share: a scripted phone library
// (phones by port: whether they answer, their build text), a private
// settings store and runtime folder, a station folder with image files,
// and the dialog made as the program makes it over scripted prompts, a
// queue loop and manual timers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "com/tests/temporary_folder.h"
#include "frontends/update/CMarletDlg.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/registry_store.h"
#include "platform/time_scale.h"
#include "ui/tests/support/scripted_prompts.h"

namespace vemo::marlet::test {

// Per-port behaviour of a scripted phone; a port without an entry uses the silent script in
// script().
struct PhoneScript {
    bool answers = true; // the diagnostic status request
    bool pings = false; // the download mode's ping
    bool opens = true;
    std::string build = "M1234B";
};

class ScriptedMarletPhone final : public MarletPhone {
public:
    std::map<int, PhoneScript> phones; // by port
    std::vector<int> opened;
    std::vector<int> closed;
    int callbackSets = 0;

    // Every attempt is recorded, including failed ones. Only a scripted port with opens cleared
    // returns null; unscripted ports open.
    SarnContextHandle OpenPhonePort(std::uint16_t port) override
    {
        opened.push_back(port);
        auto found = phones.find(port);
        if (found != phones.end() && !found->second.opens) {
            return nullptr;
        }
        // The handle is the address of a heap int that holds the port. The unique_ptr keeps that
        // address stable while handles_ grows, and valid until the phone is destroyed, so portOf
        // works even after ClosePhonePort.
        handles_.push_back(std::make_unique<int>(port));
        return handles_.back().get();
    }
    // Closing records the port but keeps the handle's storage.
    void ClosePhonePort(SarnContextHandle handle) override { closed.push_back(portOf(handle)); }
    bool IsPhoneConnected(SarnContextHandle handle) override { return script(handle).answers; }
    bool DOWNLOAD_Ping(SarnContextHandle handle) override { return script(handle).pings; }
    void ConfigureCallBacks(SarnContextHandle, SarnSwdEventCallback) override { ++callbackSets; }
    bool SetLogFlags(SarnContextHandle, std::uint32_t) override { return true; }
    // Fails when the port's script does not answer; otherwise it returns the scripted build text
    // and the model "PHONESIM".
    bool DIAG_EXT_BUILD_ID_F(SarnContextHandle handle, std::string& build, std::string& model) override
    {
        const PhoneScript& phone = script(handle);
        if (!phone.answers) {
            return false;
        }
        build = phone.build;
        model = "PHONESIM";
        return true;
    }
    // Valid only for handles made by OpenPhonePort.
    static int portOf(SarnContextHandle handle) { return *static_cast<int*>(handle); }

private:
    // An unknown port gets one static script shared by all calls: it does not answer, does not
    // ping, opens, and has an empty build.
    PhoneScript& script(SarnContextHandle handle)
    {
        static PhoneScript silent{false, false, true, ""};
        auto found = phones.find(portOf(handle));
        return found == phones.end() ? silent : found->second;
    }
    std::vector<std::unique_ptr<int>> handles_;
};

// The dialog whose Download button counts its presses (the run is not here).
class CountingMarletDlg : public CMarletDlg {
public:
    using CMarletDlg::CMarletDlg;
    // Only counts presses, so dialog tests see the button without starting a run.
    void OnBnClickedDownload() override { ++downloads; }
    int downloads = 0;
};

// The key path the tests use with setValue, setNumber, number and text.
inline constexpr const char* kServerKey = "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server";
// Written as "Default SPC" by the fixture's constructor.
inline constexpr const char* kTestSpc = "246802";

class MarletFixture {
public:
    // The settings store moves into the temporary folder before any hive is opened or any key is
    // written. The run folder is limited to its owner, times run unscaled, and the working folder
    // is saved for the destructor.
    MarletFixture()
    {
        com::test::useStoreIn(folder.path());
        std::filesystem::create_directory(folder.path() / "run");
        ::chmod((folder.path() / "run").c_str(), 0700);
        platform::RegistryStore::closeHives();
        platform::setTimeScale(1);
        std::filesystem::create_directory(station);
        original = std::filesystem::current_path();
        setValue("SOFTWARE\\Tessovar\\Vemo\\Service", "Default SPC", kTestSpc);
    }
    ~MarletFixture()
    {
        std::error_code ignored;
        // The error_code overload does not throw, so the destructor can always go on to close the
        // hives.
        std::filesystem::current_path(original, ignored);
        platform::RegistryStore::closeHives();
    }

    // The first `count` of the partition table and the boot loaders.
    void makeImages(int count)
    {
        const char* names[] = {"partition.mbn", "pbl.mbn", "obl.mbn", "zrsbl.mbn", "rulo.mbn"};
        for (int i = 0; i < count; ++i) {
            std::ofstream(station / names[i]) << "image";
        }
    }

    MarletServices services(std::vector<std::string> arguments = {})
    {
        MarletServices made;
        made.prompts = &prompts;
        made.loop = &loop;
        made.timers = &timers;
        made.phone = phone;
        // The program file's path becomes the first argument, so {"-auto"} becomes
        // {station/marlet, "-auto"}.
        arguments.insert(arguments.begin(), (station / "marlet").string());
        made.arguments = std::move(arguments);
        made.programFolder = station;
        made.programFile = station / "marlet";
        made.versionText = "9.8.7.6";
        made.serve = [this](int milliseconds) { served.push_back(milliseconds); };
        // Counts every scan; with scanWorks cleared it returns no list, otherwise the scripted USB
        // phones.
        made.listUsbPhones = [this]() -> std::optional<std::vector<UsbPhonePorts>> {
            ++scans;
            if (!scanWorks) {
                return std::nullopt;
            }
            return usbPhones;
        };
        made.notice = [this](const std::string& line) { notices.push_back(line); };
        // Records each try; a busy port gives a null hold, any other port gives a hold that owns
        // its port number.
        made.holdModemPort = [this](int port) -> ModemPortHold {
            holdTries.push_back(port);
            if (busyModemPorts.count(port) != 0) {
                return nullptr;
            }
            return std::make_shared<int>(port);
        };
        made.modemPortHolder = [this](int port) {
            // Returns an empty text for a port that has no holder recorded.
            const auto found = modemPortHolders.find(port);
            return found == modemPortHolders.end() ? std::string() : found->second;
        };
        made.choosePort = [this] { return chosenPort; };
        made.openDocument = [this](const std::filesystem::path& document) { documents.push_back(document); };
        made.startProgram = [this](const std::filesystem::path& program) { started.push_back(program); };
        made.useServerMode = [this] { ++serverModeSet; };
        made.serverRegistered = [] { return true; }; // the store holds no server, as nothing here starts one
        return made;
    }

    std::unique_ptr<CountingMarletDlg> start(std::vector<std::string> arguments = {})
    {
        // Builds the dialog over fresh services and initialises it, which is how the program
        // itself opens the dialog.
        auto dialog = std::make_unique<CountingMarletDlg>(services(std::move(arguments)));
        dialog->OnInitDialog();
        return dialog;
    }

    // Steps one connection period at a time, so each period's timer fires once per step.
    void tick(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            timers.advance(std::chrono::milliseconds(CMarletDlg::kConnectionPeriodMs));
        }
    }

    // ASSERT_* in a void helper returns only from the helper, so the calling test goes on after a
    // failed write.
    static void setValue(const char* keyPath, const char* name, const std::string& text)
    {
        platform::UniqueHKey key;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                      nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(platform::regSetString(key.get(), name, text), ERROR_SUCCESS);
    }
    static void setNumber(const char* keyPath, const char* name, DWORD number)
    {
        platform::UniqueHKey key;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                      nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(platform::regSetDword(key.get(), name, number), ERROR_SUCCESS);
    }
    // Gives nullopt when the key cannot be opened; otherwise it returns whatever regGetDword
    // returns for the name.
    static std::optional<DWORD> number(const char* keyPath, const char* name)
    {
        platform::UniqueHKey key;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return platform::regGetDword(key.get(), name);
    }
    static std::optional<std::string> text(const char* keyPath, const char* name)
    {
        platform::UniqueHKey key;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return platform::regGetString(key.get(), name);
    }

    com::test::TemporaryFolder folder{"vemo-marlet"};
    std::filesystem::path station = folder.path() / "station";
    std::filesystem::path original;
    ui::ScriptedPrompts prompts;
    ui::QueueUiLoop loop;
    ui::ManualTimers timers;
    std::shared_ptr<ScriptedMarletPhone> phone = std::make_shared<ScriptedMarletPhone>();
    std::vector<UsbPhonePorts> usbPhones;
    bool scanWorks = true;
    int scans = 0;
    std::vector<std::string> notices;
    std::set<int> busyModemPorts;
    std::vector<int> holdTries;
    // Keys are ports and values are the holder texts that modemPortHolder returns.
    std::map<int, std::string> modemPortHolders; // port -> "process N (name)"
    std::optional<int> chosenPort;
    std::vector<int> served;
    std::vector<std::filesystem::path> documents;
    std::vector<std::filesystem::path> started;
    int serverModeSet = 0;
};

} // namespace vemo::marlet::test
