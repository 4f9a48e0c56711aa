/*
 * Runs the device commands through a shell and compares the printed text and exit status with
 * fixed lines. The first two tests register a fake device manager with the fixture's host, load it
 * with JSON replies, and read back the requests it recorded, so both the output and what was sent
 * are checked. Replies must be loaded before the commands that need them, since an operation
 * without one is answered with an error. The last test uses no service: it feeds device-id through
 * the shell's command hooks and the session's machine binding.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/thread_annotations.h"
#include "cli/commands/hooks.h"
#include "cli/shell/shell_testing.h"
#include "core/svc/devmgr/ops.h"

namespace zelko::commands::devices {
namespace {

using shell::ShellFixture;

namespace ops = svc::ops::devmgr;

// A device manager with a fixed reply per operation; it records what it was sent.
class fakeDevmgr final : public svc::Service {
  public:
    svc::Msg Handle(svc::Msg request) override {
        base::MutexLock lock(mu_);
        // An entry is the ordinal, a blank and the request's data as text, so a request without
        // data leaves a trailing blank, as in "200 ". It is noted before the lookup, so a request
        // that has no reply is recorded too.
        sent_.push_back(std::to_string(request.Ordinal) + " " + request.Data.str());
        svc::Msg m;
        m.Ordinal = request.Ordinal;
        auto it = replies_.find(request.Ordinal);
        if (it == replies_.end()) {
            m.Err = "unknown devmgr operation";
            return m;
        }
        // The stored pair holds the error first and the data second. A reply with an error carries
        // no data.
        if (it->second.first.empty()) m.Data = base::json::RawJSON(it->second.second);
        m.Err = it->second.first;
        return m;
    }
    std::string Name() const override { return "devmgr"; }

    void answer(uint32_t op, std::string data, std::string err = "") {
        base::MutexLock lock(mu_);
        // Replaces an earlier reply to the same operation, which lets one test move from a full
        // table to an empty one or a failure. The arguments come data first, the pair error first.
        replies_[op] = {std::move(err), std::move(data)};
    }
    std::vector<std::string> sent() {
        base::MutexLock lock(mu_);
        // Hands over the record and leaves it empty, so a later check sees just what was sent
        // after this one.
        return std::exchange(sent_, {});
    }

  private:
    base::Mutex mu_;
    std::map<uint32_t, std::pair<std::string, std::string>> replies_ GUARDED_BY(mu_);
    std::vector<std::string> sent_ GUARDED_BY(mu_);
};

TEST(DeviceCommands, Tables) {
    ShellFixture f;
    // No service is registered yet: the failure is a printed line and the status stays 0. The fake
    // never sees this request, so it is absent from the list checked below.
    expectLines(f, {{"lsdev", "service not found: devmgr\n", 0}});
    auto d = std::make_shared<fakeDevmgr>();
    f.host().Register(d);
    // The record "half" has a major that is no number and lacks most fields; its row must still
    // appear, with blanks and zeros, beside the good ones. An irq of 0 shows as "-".
    d->answer(ops::kDevices,
              R"([{"name":"sda","type":"block","driver":"virtio_blk","state":"up","major":8,)"
              R"("minor":0,"irq":0},{"name":"eth0","type":"net","driver":"e1000","state":"up",)"
              R"("major":0,"minor":0,"irq":11},{"name":"half","major":"x"}])");
    // 48.25 lies exactly between two one-decimal values and prints as 48.2, the even digit. cpu0
    // has no alarm field, which counts as no alarm.
    d->answer(ops::kSensors,
              R"([{"name":"cpu0","type":"temp","value":48.25,"unit":"C"},)"
              R"({"name":"fan1","type":"fan","value":0,"unit":"rpm","alarm":true}])");
    // The numbers print in hex: device 31 becomes 1f, giving 00:1f.3.
    d->answer(ops::kPCI, R"([{"bus":0,"dev":31,"func":3,"vendor":"8086","device":"2930",)"
                         R"("class":"0c05"}])");
    d->answer(ops::kIRQs, R"([{"num":1,"name":"i8042","count":1234567,"enabled":true},)"
                          R"({"num":14,"name":"ata_piix","count":0}])");
    expectLines(f, {
                       {"lsdev",
                        "NAME       TYPE         DRIVER          STATE    MAJ:MIN  IRQ\n"
                        "sda        block        virtio_blk      up         8:  0  -\n"
                        "eth0       net          e1000           up         0:  0  11\n"
                        "half                                               0:  0  -\n",
                        0},
                       {"sensors",
                        "NAME         TYPE              VALUE UNIT  STATUS\n"
                        "cpu0         temp               48.2 C     OK\n"
                        "fan1         fan                 0.0 rpm   ALARM!\n",
                        0},
                       {"lspci", "00:1f.3 [8086:2930] 0c05\n", 0},
                       {"irq",
                        " IRQ  NAME           COUNT  ENABLED\n"
                        "   1  i8042         1234567  yes\n"
                        "  14  ata_piix           0  no\n",
                        0},
                   });
    // One request per command, in the order they ran: lsdev, sensors, lspci, irq.
    EXPECT_EQ(d->sent(), (std::vector<std::string>{"200 ", "203 ", "207 ", "206 "}));

    // Empty lists and replies that are no list: the heading alone, nothing for lspci.
    d->answer(ops::kDevices, "[]");
    d->answer(ops::kPCI, "[]");
    d->answer(ops::kIRQs, R"({"num":1})");
    d->answer(ops::kSensors, "", "sensors: read /sys/class/hwmon: permission denied");
    expectLines(f,
                {
                    {"lsdev", "NAME       TYPE         DRIVER          STATE    MAJ:MIN  IRQ\n", 0},
                    {"lspci", "", 0},
                    {"irq", " IRQ  NAME           COUNT  ENABLED\n", 0},
                    {"sensors", "sensors: read /sys/class/hwmon: permission denied\n", 0},
                });
}

TEST(DeviceCommands, Ports) {
    ShellFixture f;
    auto d = std::make_shared<fakeDevmgr>();
    f.host().Register(d);
    d->answer(ops::kPortRead, R"({"port":96,"value":250})");
    d->answer(ops::kPortWrite, "null");
    // Ports and values are read as hex, with or without a lowercase 0x: 80 is sent as 128 and 10
    // as 16. 10000 is 65536, one past the highest port, and 100 is 256, one past the highest byte.
    expectLines(f, {
                       {"inb 0x60", "port 0x060 = 0xfa\n", 0},
                       {"inb 60 extra", "port 0x060 = 0xfa\n", 0},
                       {"inb", "usage: inb <port>\n", 0},
                       {"inb 0x", "inb: invalid port: 0x\n", 0},
                       {"inb 0X60", "inb: invalid port: 0X60\n", 0},
                       {"inb 10000", "inb: invalid port: 10000\n", 0},
                       {"inb -1", "inb: invalid port: -1\n", 0},
                       {"outb 80 10", "", 0},
                       {"outb 0xffff ff", "", 0},
                       {"outb 80 100", "outb: invalid value: 100\n", 0},
                       {"outb zz 1", "outb: invalid port: zz\n", 0},
                       {"outb 80", "usage: outb <port> <value>\n", 0},
                   });
    // The four well-formed lines are all that reach the service; a bad or absent argument stops
    // the command before it sends. inb sends the bare port number, outb an object.
    EXPECT_EQ(d->sent(),
              (std::vector<std::string>{"204 96", "204 96", "205 {\"port\":128,\"value\":16}",
                                        "205 {\"port\":65535,\"value\":255}"}));
    d->answer(ops::kPortWrite, "", "open /dev/port: operation not permitted");
    expectLines(f, {{"outb 80 1", "open /dev/port: operation not permitted\n", 0}});
}

TEST(DeviceCommands, DeviceID) {
    struct Case {
        int profile;
        std::string machine, bound, owner;
        std::vector<std::string> want;  // the lines that differ from case to case
    };
    // The machine line depends on two ids: equal ones read "(bound)", different ones name both,
    // and a machine with no binding shows its id alone. Profile 7 stands for a value outside the
    // named ones: it gets the development host's product line but an unknown boot profile.
    const std::vector<Case> cases = {
        {0,
         "",
         "",
         "",
         {"Product      : Zelko  (dev host; OS is Zelko)",
          "Machine ID   : (unavailable on this host)", "Owner        : (not provisioned)",
          "Boot profile : dev-host"}},
        {2,
         "M-1",
         "M-1",
         "alice",
         {"Product      : RadEre  (hardware appliance; OS is Zelko)", "Machine ID   : M-1 (bound)",
          "Owner        : alice", "Boot profile : installed-disk"}},
        {1,
         "M-2",
         "M-1",
         "",
         {"Product      : Zelko USB  (boot media; OS is Zelko)",
          "Machine ID   : M-2 (current; state bound to M-1)", "Owner        : (not provisioned)",
          "Boot profile : live-usb"}},
        {7,
         "M-3",
         "",
         "",
         {"Product      : Zelko  (dev host; OS is Zelko)", "Machine ID   : M-3",
          "Owner        : (not provisioned)", "Boot profile : unknown"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        ShellFixture f(c.profile == 2 ? "/zelko-data/.zelko" : "");
        f.sessions().SetMachineBinding(c.bound, c.owner);
        CommandHooks hooks;
        // The callback keeps a reference to c, which is sound because cases outlives the fixture
        // and the shell made in this pass.
        hooks.identity = {c.profile, [&c] { return MachineIdentity{c.machine, "kiv-calm-otter"}; }};
        f.shell().SetCommandHooks(std::move(hooks));
        const std::string want =
            c.want[0] + "\nDevice label : kiv-calm-otter\n" + c.want[1] + "\n" + c.want[2] + "\n" +
            c.want[3] + "\nState dir    : " + (c.profile == 2 ? "/zelko-data/.zelko" : "") +
            "\nGraphic layer: RadEre software (display + input)\n";
        EXPECT_EQ(f.run("device-id"), want);
        EXPECT_EQ(f.shell().LastExit(), 0);
    }
}

}  // namespace
}  // namespace zelko::commands::devices
