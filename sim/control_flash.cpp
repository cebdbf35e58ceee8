// The control channel's commands on a flashable phone: what its flash
// holds, its bytes, and the knobs of the boot loader and the programmer.
#include "sim/control_interpreter.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <type_traits>

namespace vemo::sim {

using control::err;
using control::ok;

namespace {

// Gives one line for a region: its byte count, the SHA-1 of the bytes as they are, and the hex
// digest of what store.paddedHash returns for the same bytes. An empty view still yields a line,
// with size=0.
std::string describe(const FlashStore& store, const std::string& name, ByteView bytes)
{
    return name + " size=" + std::to_string(bytes.size()) + " sha1=" + hexDigest(sha1(bytes))
        + " padded-sha1=" + hexDigest(store.paddedHash(bytes)) + "\n";
}

// What a flash-fault call gives its knob: its name, the value and the options.
struct KnobCall {
    // The knob word, a view into flashFault's argument, so a KnobCall must not outlive the Call it
    // came from.
    std::string_view name;
    long long value;
    // From times=, 1 when absent; -1 is let through.
    int times;
    // From mode= (0 to 255, default 0); only open-status reads it.
    std::uint8_t mode;
    // From command=, read as hex into a byte, 0 when absent; only the error knob reads it.
    std::uint8_t command;
};

// A knob that takes a byte, `high` at most.
std::string setByte(std::uint8_t& field, std::string_view knob, long long value, long long high = 255)
{
    // A refused value returns ERR and leaves the field as it was. Example: nak 300 gives "ERR nak
    // is at most 255".
    if (value > high) {
        return err(std::string(knob) + " is at most " + std::to_string(high));
    }
    field = static_cast<std::uint8_t>(value);
    return ok();
}

// The setters of the knobs that only store their value: a byte (refused
// above 255), a number cut to `high`, a switch (any value but 0 is on).
template <std::uint8_t FlashKnobs::*field> std::string byteKnob(PhoneState& phone, const KnobCall& call)
{
    // No high is passed, so the full byte range 0 to 255 is allowed.
    return setByte(phone.flash.knobs.*field, call.name, call.value);
}

// An auto member pointer lets one template serve fields of different integer types. Too big a
// value is clamped, never refused: window 70000 stores 65535.
template <auto field, long long high> std::string cutKnob(PhoneState& phone, const KnobCall& call)
{
    auto& knob = phone.flash.knobs.*field;
    // decltype gives a reference, so it is stripped to reach the field's own type; clamping first
    // keeps the cast from losing the value.
    knob = static_cast<std::remove_reference_t<decltype(knob)>>(std::min(call.value, high));
    return ok();
}

template <bool FlashKnobs::*field> std::string switchKnob(PhoneState& phone, const KnobCall& call)
{
    // Any value but 0 turns the switch on, so feature-byte 7 acts like 1.
    phone.flash.knobs.*field = call.value != 0;
    return ok();
}

// The knobs of flash-fault: the name, and what it sets.
struct FlashKnob {
    std::string_view name;
    // A plain function pointer: the captureless lambdas and template instances below all convert
    // to it, which lets the table be constexpr.
    std::string (*set)(PhoneState& phone, const KnobCall& call);
};

// flashFault searches this table in order and runs the first row whose name matches, so each name
// must appear once; the flash-fault synopsis in commands() lists the same names for help.
constexpr FlashKnob kFlashKnobs[] = {
    {"clear",
        [](PhoneState& phone, const KnobCall&) {
            phone.flash.knobs = FlashKnobs{};
            // Besides restoring every knob to its default, clear drops any held ack from the flash
            // session.
            phone.flash.session.heldAck.reset();
            return ok();
        }},
    {"nak",
        [](PhoneState& phone, const KnobCall& call) {
            // The nak count comes from times=, the reason from the value, at most 255.
            phone.flash.knobs.nakTimes = call.times;
            return setByte(phone.flash.knobs.nakReason, call.name, call.value);
        }},
    {"drop-acks", cutKnob<&FlashKnobs::dropAcks, 1000000>},
    {"reorder-acks", cutKnob<&FlashKnobs::reorderAcks, 1000000>},
    {"error",
        [](PhoneState& phone, const KnobCall& call) {
            // The value fits in 32 bits because flashFault caps it at 0xFFFFFFFF; command= is
            // stored with it, 0 when not given.
            phone.flash.knobs.errorCode = static_cast<std::uint32_t>(call.value);
            phone.flash.knobs.errorTimes = call.times;
            phone.flash.knobs.errorCommand = call.command;
            return ok();
        }},
    {"hello-version", byteKnob<&FlashKnobs::helloVersion>},
    {"window", cutKnob<&FlashKnobs::window, 0xFFFF>},
    {"block-size", cutKnob<&FlashKnobs::blockSize, 0xFFFFFFFF>},
    {"feature-byte", switchKnob<&FlashKnobs::featureByte>},
    {"features", byteKnob<&FlashKnobs::features>},
    {"partition-status", byteKnob<&FlashKnobs::partitionStatus>},
    {"open-status",
        [](PhoneState& phone, const KnobCall& call) {
            phone.flash.knobs.openStatusMode = call.mode;
            return setByte(phone.flash.knobs.openStatus, call.name, call.value);
        }},
    {"reset-reply",
        [](PhoneState& phone, const KnobCall& call) {
            // Only 11 and 12 are taken; the knob keeps a flag, true for 11 and false for 12.
            if (call.value != 11 && call.value != 12) {
                return err("reset-reply 11|12");
            }
            phone.flash.knobs.resetReplyEleven = call.value == 11;
            return ok();
        }},
    {"stay-off", switchKnob<&FlashKnobs::stayOffAfterReset>},
    {"kelb-programmer", switchKnob<&FlashKnobs::kelbProgrammer>},
    {"fail-image",
        [](PhoneState& phone, const KnobCall& call) {
            // The image number is clamped to 1000000 and stored with its times= count.
            phone.flash.knobs.failImage = static_cast<std::uint32_t>(std::min(call.value, 1000000LL));
            phone.flash.knobs.failImageTimes = call.times;
            return ok();
        }},
    {"kelb-version", byteKnob<&FlashKnobs::kelbVersion>},
    {"kelb-max-write", cutKnob<&FlashKnobs::kelbMaxWrite, 0xFFFF>},
    {"programmer-start", cutKnob<&FlashKnobs::programmerStartMs, 600000>},
};

} // namespace

// Reads everything in one withPhone call: the go address (or none), the RAM count, then a describe
// line for linear flash, the table and each partition in the order partitions() gives. The OK
// detail is the partition count.
std::string ControlInterpreter::flashInfo(const Call&)
{
    return engine_.withPhone([](PhoneState& phone) {
        const FlashStore& store = phone.flash.store;
        std::string text = "go=" + (store.goAddress ? std::to_string(*store.goAddress) : std::string("none"))
            + " ram=" + std::to_string(store.ramBytes()) + "\n";
        // When readLinear gives no bytes, linear is described as an empty region.
        const auto linear = store.readLinear(0, store.linearExtent());
        text += describe(store, "linear", linear ? ByteView(*linear) : ByteView());
        text += describe(store, "table", store.partitionTable());
        for (const auto& [number, bytes] : store.partitions()) {
            text += describe(store, "partition " + std::to_string(number), bytes);
        }
        return text + ok(std::to_string(store.partitions().size()));
    });
}

std::string ControlInterpreter::flashDump(const Call& call)
{
    if (call.args.size() != 1) {
        return err("flash-dump linear|table|<partition> [offset=<n>] [length=<n>]");
    }
    // offset defaults to 0; length defaults to -1, which means up to the end.
    const auto offset = call.number("offset", 0, 0, 0xFFFFFFFFLL);
    const auto length = call.number("length", -1, -1, 0xFFFFFFFFLL);
    if (!offset || !length) {
        return err("bad offset or length");
    }
    const std::string& which = call.args[0];
    std::optional<long long> number;
    // Any word other than linear or table must be a partition number from 0 to 255, checked before
    // the phone is touched.
    if (which != "linear" && which != "table") {
        number = parseInteger(which, 0, 255);
        if (!number) {
            return err("no partition " + which);
        }
    }
    return engine_.withPhone([&](PhoneState& phone) {
        const FlashStore& store = phone.flash.store;
        Bytes bytes;
        if (which == "linear") {
            bytes = *store.readLinear(0, store.linearExtent());
        } else if (which == "table") {
            bytes = store.partitionTable();
        } else if (const Bytes* held = store.partition(static_cast<int>(*number))) {
            bytes = *held;
        } else {
            return err("partition " + which + " holds nothing");
        }
        // Offset and length are clamped to the bytes held. Example with 100 bytes: offset=90
        // length=20 gives 10 bytes from 90; offset=200 gives an empty line and OK 0.
        const std::size_t from = std::min<std::size_t>(static_cast<std::size_t>(*offset), bytes.size());
        const std::size_t count = *length < 0
            ? bytes.size() - from
            : std::min<std::size_t>(static_cast<std::size_t>(*length), bytes.size() - from);
        return toHex(ByteView(bytes).subspan(from, count)) + "\n" + ok(std::to_string(count));
    });
}

std::string ControlInterpreter::flashFault(const Call& call)
{
    const auto& args = call.args;
    // clear may stand alone; every other knob needs exactly one value after its name.
    if (args.empty() || (args[0] != "clear" && args.size() != 2)) {
        return err("flash-fault <knob> <value> (help flash-fault)");
    }
    const auto times = call.number("times", 1, -1, 1000000);
    const auto mode = call.number("mode", 0, 0, 255);
    // command= is read as hex by prefixing 0x, so command=2f means 0x2f; without it the command is
    // 0.
    const auto command = call.option("command") ? parseInteger("0x" + *call.option("command"), 0, 255)
                                                : std::optional<long long>(0);
    if (!times || !mode || !command) {
        return err("bad times, mode or command");
    }
    const std::string& knob = args[0];
    const auto value = args.size() == 2 ? parseInteger(args[1], 0, 0xFFFFFFFFLL) : std::optional<long long>(0);
    if (!value) {
        return err("bad value " + args[1]);
    }
    const KnobCall knobCall{knob, *value, static_cast<int>(*times), static_cast<std::uint8_t>(*mode),
        static_cast<std::uint8_t>(*command)};
    const auto row = std::find_if(std::begin(kFlashKnobs), std::end(kFlashKnobs),
        [&](const FlashKnob& candidate) { return candidate.name == knob; });
    return engine_.withPhone([&](PhoneState& phone) -> std::string {
        if (row == std::end(kFlashKnobs)) {
            return err("no knob " + knob);
        }
        return row->set(phone, knobCall);
    });
}

std::string ControlInterpreter::flashSave(const Call&)
{
    return engine_.withPhone([](PhoneState& phone) {
        // Without a folder there is nowhere to write, so this refuses; otherwise the save's own
        // error message is passed on.
        if (phone.flash.folder.empty()) {
            return err("the flash has no folder (--flash DIR)");
        }
        const auto status = phone.flash.store.save(phone.flash.folder);
        return status ? ok() : err(status.error().message());
    });
}

} // namespace vemo::sim
