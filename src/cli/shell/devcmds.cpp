// The device, bus and identity commands: lsdev, sensors, lspci, irq, inb, outb over "devmgr",
// and device-id.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/strconv.h"
#include "base/thread_annotations.h"
#include "cli/shell/identity_hooks.h"
#include "cli/shell/shell.h"
#include "core/svc/devmgr/devmgr.h"
#include "core/svc/devmgr/ops.h"

namespace zelko::shell {

namespace {

base::Mutex identityMu;
IdentityHooks identity GUARDED_BY(identityMu);

// The records of a reply's array, each decoded as far as it goes: a reply that is no array
// gives none, an element that decodes only in part keeps the fields that did.
template <typename T>
std::vector<T> records(const svc::Msg& reply) {
    std::vector<T> out;
    auto parsed = base::json::Parse(reply.Data.str());
    if (!parsed.ok() || !parsed.value().IsArray()) return out;
    for (const base::json::Value& item : parsed.value().Items()) {
        T rec;
        (void)base::json::Decode(item, rec);
        out.push_back(std::move(rec));
    }
    return out;
}

// A port or value typed in hexadecimal, with an optional lower-case "0x".
std::optional<uint64_t> hexArg(std::string_view text, int bits) {
    if (text.size() >= 2 && text.starts_with("0x")) text.remove_prefix(2);
    auto n = base::strconv::ParseUint(text, 16, bits);
    if (!n.ok()) return std::nullopt;
    return n.value();
}

struct profileText {
    std::string_view product, kind, name;
};

profileText textsOf(int profile) {
    switch (profile) {
        case 1: return {"Zelko USB", "boot media", "live-usb"};
        case 2: return {"RadEre", "hardware appliance", "installed-disk"};
        case 0: return {"Zelko", "dev host", "dev-host"};
        default: return {"Zelko", "dev host", "unknown"};
    }
}

struct portArg {
    int64_t Port = 0;
    int64_t Value = 0;
};
ZELKO_JSON_FIELDS(portArg, (Port, "port"), (Value, "value"))

}  // namespace

IdentityHooks CurrentIdentityHooks() {
    base::MutexLock lock(identityMu);
    IdentityHooks h = identity;
    if (!h.fingerprint) h.fingerprint = [] { return MachineIdentity{"", "unknown-device"}; };
    return h;
}

void SetIdentityHooks(IdentityHooks hooks) {
    base::MutexLock lock(identityMu);
    identity = std::move(hooks);
}

// Each sends one request; a reply's Err (the call's own failures included) is the one line.
std::optional<svc::Msg> Shell::askDevmgr(uint32_t op, base::json::RawJSON arg) {
    svc::Msg m = svc::request(op);
    m.Data = std::move(arg);
    svc::Msg reply = host_.Call("devmgr", std::move(m)).reply;
    if (!reply.Err.empty()) {
        println(reply.Err);
        return std::nullopt;
    }
    return reply;
}

void Shell::cmdLsdev(const std::vector<std::string>&) {
    auto reply = askDevmgr(svc::ops::devmgr::kDevices);
    if (!reply) return;
    printf("%-10s %-12s %-15s %-8s %3s:%3s  IRQ\n", "NAME", "TYPE", "DRIVER", "STATE", "MAJ",
           "MIN");
    for (const svc::DevInfo& d : records<svc::DevInfo>(*reply))
        printf("%-10s %-12s %-15s %-8s %3d:%3d  %s\n", d.Name, d.Type, d.Driver, d.State, d.Major,
               d.Minor, d.IRQ <= 0 ? std::string("-") : std::to_string(d.IRQ));
}

void Shell::cmdSensors(const std::vector<std::string>&) {
    auto reply = askDevmgr(svc::ops::devmgr::kSensors);
    if (!reply) return;
    printf("%-12s %-12s %10s %-5s %s\n", "NAME", "TYPE", "VALUE", "UNIT", "STATUS");
    for (const svc::SensorInfo& s : records<svc::SensorInfo>(*reply))
        printf("%-12s %-12s %10.1f %-5s %s\n", s.Name, s.Type, s.Value, s.Unit,
               s.Alarm ? "ALARM!" : "OK");
}

void Shell::cmdLspci(const std::vector<std::string>&) {
    auto reply = askDevmgr(svc::ops::devmgr::kPCI);
    if (!reply) return;
    for (const svc::PCIDev& p : records<svc::PCIDev>(*reply))
        printf("%02x:%02x.%d [%s:%s] %s\n", p.Bus, p.Dev, p.Func, p.Vendor, p.Device, p.Class);
}

void Shell::cmdIrq(const std::vector<std::string>&) {
    auto reply = askDevmgr(svc::ops::devmgr::kIRQs);
    if (!reply) return;
    printf("%4s  %-12s  %6s  %s\n", "IRQ", "NAME", "COUNT", "ENABLED");
    for (const svc::IRQInfo& q : records<svc::IRQInfo>(*reply))
        printf("%4d  %-12s  %6d  %s\n", q.Num, q.Name, q.Count, q.Enabled ? "yes" : "no");
}

void Shell::cmdInb(const std::vector<std::string>& args) {
    if (args.empty()) {
        println("usage: inb <port>");
        return;
    }
    const auto port = hexArg(args[0], 16);
    if (!port) {
        printf("inb: invalid port: %s\n", args[0]);
        return;
    }
    auto reply = askDevmgr(svc::ops::devmgr::kPortRead, base::json::RawJSON(std::to_string(*port)));
    if (!reply) return;
    portArg got;
    (void)base::json::Unmarshal(reply->Data.str(), got);
    printf("port 0x%03x = 0x%02x\n", got.Port, got.Value);
}

void Shell::cmdOutb(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        println("usage: outb <port> <value>");
        return;
    }
    const auto port = hexArg(args[0], 16);
    if (!port) {
        printf("outb: invalid port: %s\n", args[0]);
        return;
    }
    const auto value = hexArg(args[1], 8);
    if (!value) {
        printf("outb: invalid value: %s\n", args[1]);
        return;
    }
    const portArg arg{static_cast<int64_t>(*port), static_cast<int64_t>(*value)};
    (void)askDevmgr(svc::ops::devmgr::kPortWrite,
                    base::json::RawJSON(base::json::Marshal(arg).value_or("{}")));
}

void Shell::cmdDeviceID(const std::vector<std::string>&) {
    const IdentityHooks hooks = CurrentIdentityHooks();
    const profileText texts = textsOf(hooks.profile);
    printf("Product      : %s  (%s; OS is Zelko)\n", texts.product, texts.kind);
    const MachineIdentity id = hooks.fingerprint();
    const std::string bound = sessMgr_.MachineID();
    const std::string owner = sessMgr_.OwnerUser();
    printf("Device label : %s\n", id.label);
    if (id.machineID.empty()) {
        println("Machine ID   : (unavailable on this host)");
    } else {
        std::string line = "Machine ID   : " + id.machineID;
        if (!bound.empty())
            line += bound == id.machineID ? " (bound)" : " (current; state bound to " + bound + ")";
        println(line);
    }
    println(owner.empty() ? "Owner        : (not provisioned)" : "Owner        : " + owner);
    printf("Boot profile : %s\n", texts.name);
    printf("State dir    : %s\n", stateDir_);
    println("Graphic layer: RadEre software (display + input)");
}

}  // namespace zelko::shell
