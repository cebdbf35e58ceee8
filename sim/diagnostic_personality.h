// The diagnostic protocol: dispatches each packet by its first byte, and
// subsystem requests (75 and the second-generation 128) by their subsystem
// id, to the handlers installed for them; anything without a handler gets
// the bad-command reply. Families of requests install their handlers
// (install*Commands); later families add theirs the same way. Owned by the
// engine; called under its lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>

#include "sim/personality.h"

namespace vemo::sim {

using CommandHandler = std::function<void(ByteView request, Exchange& exchange)>;

class DiagnosticPersonality final : public Personality {
public:
    void setCommand(std::uint8_t code, CommandHandler handler);
    void setSubsystem(std::uint8_t subsystem, CommandHandler handler);
    void setSubsystemV2(std::uint8_t subsystem, CommandHandler handler);

    void receivePacket(ByteView packet, Exchange& exchange) override;

private:
    std::array<CommandHandler, 256> commands_;
    std::map<std::uint8_t, CommandHandler> subsystems_;
    std::map<std::uint8_t, CommandHandler> subsystemsV2_;
};

// The request families of the first step.
void installBasicCommands(DiagnosticPersonality& diagnostic);
void installNvCommands(DiagnosticPersonality& diagnostic);
void installFactoryTestCommands(DiagnosticPersonality& diagnostic);
// The status probes' reply: the four request bytes and 1 online, 0 offline.
Bytes statusProbeReply(ByteView request, const PhoneState& phone);
// Memory peek and poke.
void installMemoryCommands(DiagnosticPersonality& diagnostic);
// The GSM subsystem and the requests answered by delayed responses.
void installSubsystemCommands(DiagnosticPersonality& diagnostic);
void installSimCommands(DiagnosticPersonality& diagnostic);
// The embedded file system (subsystem 19) and the logging set-up (115, 31,
// 125, 96).
void installEfs2Commands(DiagnosticPersonality& diagnostic);
void installLoggingCommands(DiagnosticPersonality& diagnostic);
// The older file-system operation request (0x59).
void installOldEfsCommands(DiagnosticPersonality& diagnostic);
// The roaming list: PRL write (0x48) and read (0x49).
void installPrlCommands(DiagnosticPersonality& diagnostic);
// What the phone component asks: feature mask, RSSI, NV peek, the serial
// change to data mode, dynamic features and the second processor behind
// the tunnel prefix.
void installPhoneComponentCommands(DiagnosticPersonality& diagnostic);

// The version record of these facts and the status record of this phone.
Bytes versionRecord(const VersionInfo& info);
Bytes statusRecord(const PhoneState& phone, bool online);

} // namespace vemo::sim
