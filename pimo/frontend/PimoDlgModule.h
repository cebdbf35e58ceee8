// CPimoDlgModule: the module "PIMO_DLG", the front end's user side. When the
// collection reports start-up complete it applies the start-up rule to the
// command line, prepares the phone server's registry values for the run and
// parses the rest; a refused command line ends the program with its code
// and shows nothing. At close it restores the server's values. Runs on its
// module thread; the application reads m_nExitCode and m_bCmdLineError
// after the collection has ended the module.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "pimo/engine/ModuleBaseNew.h"
#include "pimo/frontend/pimo_command_line.h"
#include "platform/event.h"

namespace vemo::pimo {

class CPimoDlgModule : public CModuleBaseNew {
public:
    static constexpr const char* kName = "PIMO_DLG";
    static constexpr const char* kServerKey = "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server";

    explicit CPimoDlgModule(const std::string& name)
        : CModuleBaseNew(name)
    {
    }

    // Start: saves "Auto Server Shutdown" and "SuppressSplashScreen" and sets
    // them to the given values; close: puts the saved ones back (only after
    // a start). Registry errors are not reported.
    void ApplyServerSettings(bool start, int autoShutdown = 0, int suppressSplash = 1);

    // The dialog's copy of the USB phone scan (CPimoDllModule's, with the
    // fourth known interface fixed at vendor 1, product 0).
    bool ListUsbPhonePorts(BYTE* buffer, int* phoneCount, int* size);
    // Registers the "Ports" class ports whose description names a
    // diagnostics driver with the phone server; at the start of every
    // connection attempt.
    void RegisterPortsWithServer();
    // Fills m_FoundPorts with the "Ports" class ports, by number; false
    // (last error ERROR_CALL_NOT_IMPLEMENTED) when they cannot be listed.
    bool FindPhonePorts();
    // 2 when the description holds one of the diagnostics driver texts.
    int ClassifyPortName(const std::string& description) const;

    struct CFoundPort {
        std::int32_t m_nPort = 0;
        std::string m_sDescription;
    };
    std::vector<CFoundPort> m_FoundPorts;

    const CPimoRunSettings& GetRunSettings() const { return m_Settings; }
    // Any thread: waits until the start-up has decided the command line
    // (accepted, refused, or nothing to do for a copy too many); false when
    // it did not within `timeout`.
    bool WaitStartupDecided(platform::Milliseconds timeout) { return m_StartupDecided.wait(timeout); }

    std::atomic<std::int32_t> m_nExitCode{0};
    bool m_bCmdLineError = false;

protected:
    bool OnStartupCompleted() override;
    bool OnClose() override;

private:
    // Stores the code, marks the error and asks the main window to close.
    bool Refuse(int code);

    std::int32_t m_nPhoneCount = 30;
    std::int32_t m_nPortBytes = 90;
    std::array<std::uint8_t, 90> m_abPorts{};
    CPimoRunSettings m_Settings;
    platform::Event m_StartupDecided{platform::Event::Reset::Manual};
    // The server values as they were at start-up.
    bool m_bServerSettingsSaved = false;
    int m_nSavedAutoShutdown = 0;
    int m_nSavedSplash = -1;
};

} // namespace vemo::pimo
