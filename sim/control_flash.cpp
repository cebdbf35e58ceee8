// The control channel's commands on a flashable phone: what its flash
// holds, its bytes, and the knobs of the boot loader and the programmer.
#include "sim/control_interpreter.h"

#include <algorithm>

namespace vemo::sim {

namespace {

std::string ok(const std::string& detail = {})
{
    return detail.empty() ? "OK\n" : "OK " + detail + "\n";
}

std::string err(const std::string& why)
{
    return "ERR " + why + "\n";
}

std::string describe(const FlashStore& store, const std::string& name, ByteView bytes)
{
    return name + " size=" + std::to_string(bytes.size()) + " sha1=" + hexDigest(sha1(bytes))
        + " padded-sha1=" + hexDigest(store.paddedHash(bytes)) + "\n";
}

} // namespace

std::string ControlInterpreter::flashInfo(const Call&)
{
    return engine_.withPhone([](PhoneState& phone) {
        const FlashStore& store = phone.flash.store;
        std::string text = "go=" + (store.goAddress ? std::to_string(*store.goAddress) : std::string("none"))
            + " ram=" + std::to_string(store.ramBytes()) + "\n";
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
    const auto offset = call.number("offset", 0, 0, 0xFFFFFFFFLL);
    const auto length = call.number("length", -1, -1, 0xFFFFFFFFLL);
    if (!offset || !length) {
        return err("bad offset or length");
    }
    const std::string& which = call.args[0];
    std::optional<long long> number;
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
    if (args.empty() || (args[0] != "clear" && args.size() != 2)) {
        return err("flash-fault <knob> <value> (help flash-fault)");
    }
    const auto times = call.number("times", 1, -1, 1000000);
    const auto mode = call.number("mode", 0, 0, 255);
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
    const auto v = *value;
    return engine_.withPhone([&](PhoneState& phone) -> std::string {
        FlashKnobs& knobs = phone.flash.knobs;
        auto byte = [&](std::uint8_t& field, long long high = 255) {
            if (v > high) {
                return err(knob + " is at most " + std::to_string(high));
            }
            field = static_cast<std::uint8_t>(v);
            return ok();
        };
        if (knob == "clear") {
            knobs = FlashKnobs{};
            phone.flash.session.heldAck.reset();
            return ok();
        }
        if (knob == "nak") {
            knobs.nakTimes = static_cast<int>(*times);
            return byte(knobs.nakReason);
        }
        if (knob == "drop-acks" || knob == "reorder-acks") {
            (knob == "drop-acks" ? knobs.dropAcks : knobs.reorderAcks) = static_cast<int>(std::min(v, 1000000LL));
            return ok();
        }
        if (knob == "error") {
            knobs.errorCode = static_cast<std::uint32_t>(v);
            knobs.errorTimes = static_cast<int>(*times);
            knobs.errorCommand = static_cast<std::uint8_t>(*command);
            return ok();
        }
        if (knob == "hello-version") {
            return byte(knobs.helloVersion);
        }
        if (knob == "window") {
            knobs.window = static_cast<std::uint16_t>(std::min(v, 0xFFFFLL));
            return ok();
        }
        if (knob == "block-size") {
            knobs.blockSize = static_cast<std::uint32_t>(v);
            return ok();
        }
        if (knob == "feature-byte") {
            knobs.featureByte = v != 0;
            return ok();
        }
        if (knob == "features") {
            return byte(knobs.features);
        }
        if (knob == "partition-status") {
            return byte(knobs.partitionStatus);
        }
        if (knob == "open-status") {
            knobs.openStatusMode = static_cast<std::uint8_t>(*mode);
            return byte(knobs.openStatus);
        }
        if (knob == "reset-reply") {
            if (v != 11 && v != 12) {
                return err("reset-reply 11|12");
            }
            knobs.resetReplyEleven = v == 11;
            return ok();
        }
        if (knob == "stay-off") {
            knobs.stayOffAfterReset = v != 0;
            return ok();
        }
        if (knob == "kelb-programmer") {
            knobs.kelbProgrammer = v != 0;
            return ok();
        }
        if (knob == "fail-image") {
            knobs.failImage = static_cast<std::uint32_t>(std::min(v, 1000000LL));
            knobs.failImageTimes = static_cast<int>(*times);
            return ok();
        }
        if (knob == "kelb-version") {
            return byte(knobs.kelbVersion);
        }
        if (knob == "kelb-max-write") {
            knobs.kelbMaxWrite = static_cast<std::uint16_t>(std::min(v, 0xFFFFLL));
            return ok();
        }
        return err("no knob " + knob);
    });
}

std::string ControlInterpreter::flashSave(const Call&)
{
    return engine_.withPhone([](PhoneState& phone) {
        if (phone.flash.folder.empty()) {
            return err("the flash has no folder (--flash DIR)");
        }
        const auto status = phone.flash.store.save(phone.flash.folder);
        return status ? ok() : err(status.error().message());
    });
}

} // namespace vemo::sim
