// Factory-test (FTM) requests in their two forms: type 75 through subsystem
// 11 and type 59. Until a family has its own handler the phone answers with
// the request echoed, which is what the client's FTM send checks (the first
// three bytes); a phone set up without a form refuses it, which is what the
// command-type detection probes for.
#include "sim/diagnostic_personality.h"

namespace vemo::sim {

namespace {

constexpr std::uint8_t kFtmSubsystem = 11;
constexpr std::uint8_t kFtmType59 = 59;

} // namespace

void installFactoryTestCommands(DiagnosticPersonality& diagnostic)
{
    diagnostic.setSubsystem(kFtmSubsystem, [](ByteView request, Exchange& exchange) {
        if (!exchange.phone().config.ftmType75) {
            exchange.reply(refusal(kBadCommand, request));
            return;
        }
        exchange.reply(Bytes(request.begin(), request.end()));
    });
    diagnostic.setCommand(kFtmType59, [](ByteView request, Exchange& exchange) {
        if (!exchange.phone().config.ftmType59 || request.size() < 3) {
            exchange.reply(refusal(kBadCommand, request));
            return;
        }
        exchange.reply(Bytes(request.begin(), request.end()));
    });
}

} // namespace vemo::sim
