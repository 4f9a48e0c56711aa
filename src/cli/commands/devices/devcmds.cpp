// The device, bus and identity commands: lsdev, sensors, lspci, irq, inb, outb over "devmgr",
// and device-id.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/strconv.h"
#include "cli/commands/command.h"
#include "cli/commands/devices/devices.h"
#include "core/svc/devmgr/client.h"

namespace zelko::commands::devices {

namespace {

// The records of a list, or nothing after the failure's line.
template <typename T>
std::optional<std::vector<T>> listed(CommandContext& ctx, base::Result<std::vector<T>> r) {
    // On failure the message is already printed, so a caller just returns when it gets nothing. An
    // empty list is still a value, and leaves a table with its heading alone.
    if (!r.ok()) {
        ctx.println(r.error().Message());
        return std::nullopt;
    }
    return std::move(r).release_value();
}

// A port or value typed in hexadecimal, with an optional lower-case "0x".
std::optional<uint64_t> hexArg(std::string_view text, int bits) {
    // "0x3f8" and "3f8" both give 1016, while "0X3f8" keeps its prefix and goes to the parser as
    // typed. The width in `bits` bounds the result, which lets callers narrow it without losing
    // bits.
    if (text.size() >= 2 && text.starts_with("0x")) text.remove_prefix(2);
    auto n = base::strconv::ParseUint(text, 16, bits);
    if (!n.ok()) return std::nullopt;
    return n.value();
}

// The views point at string literals, so a copy stays valid for the life of the program.
struct profileText {
    std::string_view product, kind, name;
};

profileText textsOf(int profile) {
    switch (profile) {
        case 1:
            return {"Zelko USB", "boot media", "live-usb"};
        case 2:
            return {"RadEre", "hardware appliance", "installed-disk"};
        case 0:
            return {"Zelko", "dev host", "dev-host"};
        // An unlisted profile shares the product and kind of profile 0 and differs only in its
        // name, "unknown".
        default:
            return {"Zelko", "dev host", "unknown"};
    }
}

void cmdLsdev(CommandContext& ctx) {
    auto devices = listed(ctx, svc::DevMgrClient(ctx.caller()).Devices());
    if (!devices) return;
    // The widths here must match those of the row format below, or the columns drift apart. An IRQ
    // of zero or less is shown as "-".
    ctx.printf("%-10s %-12s %-15s %-8s %3s:%3s  IRQ\n", "NAME", "TYPE", "DRIVER", "STATE", "MAJ",
               "MIN");
    for (const svc::DevInfo& d : *devices)
        ctx.printf("%-10s %-12s %-15s %-8s %3d:%3d  %s\n", d.Name, d.Type, d.Driver, d.State,
                   d.Major, d.Minor, d.IRQ <= 0 ? std::string("-") : std::to_string(d.IRQ));
}

void cmdSensors(CommandContext& ctx) {
    auto sensors = listed(ctx, svc::DevMgrClient(ctx.caller()).Sensors());
    if (!sensors) return;
    ctx.printf("%-12s %-12s %10s %-5s %s\n", "NAME", "TYPE", "VALUE", "UNIT", "STATUS");
    // The value gets one decimal, right-aligned in ten columns, so 42.5 prints as six spaces and
    // "42.5".
    for (const svc::SensorInfo& s : *sensors)
        ctx.printf("%-12s %-12s %10.1f %-5s %s\n", s.Name, s.Type, s.Value, s.Unit,
                   s.Alarm ? "ALARM!" : "OK");
}

void cmdLspci(CommandContext& ctx) {
    auto functions = listed(ctx, svc::DevMgrClient(ctx.caller()).PCI());
    if (!functions) return;
    // Bus and device print as two hex digits and the function in decimal: bus 0, device 31,
    // function 2 starts the line with "00:1f.2".
    for (const svc::PCIDev& p : *functions)
        ctx.printf("%02x:%02x.%d [%s:%s] %s\n", p.Bus, p.Dev, p.Func, p.Vendor, p.Device, p.Class);
}

void cmdIrq(CommandContext& ctx) {
    auto irqs = listed(ctx, svc::DevMgrClient(ctx.caller()).IRQs());
    if (!irqs) return;
    ctx.printf("%4s  %-12s  %6s  %s\n", "IRQ", "NAME", "COUNT", "ENABLED");
    for (const svc::IRQInfo& q : *irqs)
        ctx.printf("%4d  %-12s  %6d  %s\n", q.Num, q.Name, q.Count, q.Enabled ? "yes" : "no");
}

void cmdInb(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) {
        ctx.println("usage: inb <port>");
        return;
    }
    // Sixteen bits is the whole range of a port number, so the cast in the request below cannot
    // truncate.
    const auto port = hexArg(args[0], 16);
    if (!port) {
        ctx.printf("inb: invalid port: %s\n", args[0]);
        return;
    }
    auto got = svc::DevMgrClient(ctx.caller()).PortRead(static_cast<uint16_t>(*port));
    if (!got.ok()) return ctx.println(got.error().Message());
    // Both numbers come from the reply, not from the typed argument. The port is padded to at
    // least three hex digits: 60 typed is shown as 0x060.
    ctx.printf("port 0x%03x = 0x%02x\n", got->Port, got->Value);
}

void cmdOutb(CommandContext& ctx) {
    const Args& args = ctx.args();
    // Words after the second are ignored.
    if (args.size() < 2) {
        ctx.println("usage: outb <port> <value>");
        return;
    }
    const auto port = hexArg(args[0], 16);
    if (!port) {
        ctx.printf("outb: invalid port: %s\n", args[0]);
        return;
    }
    // Eight bits, since one byte is written: "ff" is the largest value taken. Both arguments are
    // parsed before the request, so a bad value leaves the port untouched.
    const auto value = hexArg(args[1], 8);
    if (!value) {
        ctx.printf("outb: invalid value: %s\n", args[1]);
        return;
    }
    auto written = svc::DevMgrClient(ctx.caller())
                       .PortWrite(static_cast<uint16_t>(*port), static_cast<uint8_t>(*value));
    // A successful write prints nothing.
    if (!written.ok()) ctx.println(written.error().Message());
}

// Sets the identity this machine reports now beside the one the saved state is bound to, so that a
// state directory moved to other hardware shows up as a mismatch.
void cmdDeviceID(CommandContext& ctx) {
    const IdentityHooks& hooks = ctx.hooks().identity;
    const profileText texts = textsOf(hooks.profile);
    ctx.printf("Product      : %s  (%s; OS is Zelko)\n", texts.product, texts.kind);
    // Without a fingerprint hook the ID is empty, which leads to the "unavailable" line below, and
    // the label is "unknown-device".
    const MachineIdentity id =
        hooks.fingerprint ? hooks.fingerprint() : MachineIdentity{"", "unknown-device"};
    // Kept as a local because the two references below point into it.
    const MachineBinding binding = ctx.machineBinding();
    const std::string& bound = binding.machineID;
    const std::string& owner = binding.owner;
    ctx.printf("Device label : %s\n", id.label);
    if (id.machineID.empty()) {
        ctx.println("Machine ID   : (unavailable on this host)");
    } else {
        std::string line = "Machine ID   : " + id.machineID;
        // With current ID "A", a binding to "A" adds " (bound)", a binding to "B" adds " (current;
        // state bound to B)", and no binding adds nothing.
        if (!bound.empty())
            line += bound == id.machineID ? " (bound)" : " (current; state bound to " + bound + ")";
        ctx.println(line);
    }
    ctx.println(owner.empty() ? "Owner        : (not provisioned)" : "Owner        : " + owner);
    ctx.printf("Boot profile : %s\n", texts.name);
    ctx.printf("State dir    : %s\n", ctx.stateDir());
    ctx.println("Graphic layer: RadEre software (display + input)");
}

}  // namespace

// The registry rows of this family. No row sets a background form, so "cmd &" is refused for each,
// and device-id has no help entry, so the help does not list it. The fields are positional and
// must follow the order in Command.
std::vector<Command> Rows() {
    using enum Family;
    return {
        {"lsdev", {}, cmdLsdev, Devices, {Cell("lsdev")}},
        {"sensors", {}, cmdSensors, Devices, {Cell("sensors")}},
        {"lspci", {}, cmdLspci, Devices, {Cell("lspci")}},
        {"irq", {}, cmdIrq, Devices, {Cell("irq")}},
        {"inb", {}, cmdInb, Devices, {Cell("inb <port>")}},
        {"outb", {}, cmdOutb, Devices, {Cell("outb <port> <val>")}},
        {"device-id", {}, cmdDeviceID, Devices},
    };
}

}  // namespace zelko::commands::devices
