#include "core/svc/devmgr/devmgr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/svc/devmgr/client.h"
#include "core/svc/devmgr/ops.h"
#include "core/svc/svc_testing.h"

namespace zelko::svc {
namespace {

namespace fs = std::filesystem;
using testing::request;
using ::testing::StartsWith;

using testing::Step;

void run(Service& s, const std::vector<Step>& steps) {
    testing::runSteps(s, steps);
}

// A temporary tree standing in for the host's /sys, /proc and /dev/port.
class DevMgrTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/devmgr_test.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    void TearDown() override { fs::remove_all(root_); }

    void put(const std::string& rel, const std::string& content) {
        fs::path p = fs::path(root_) / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    void link(const std::string& rel, const std::string& target) {
        fs::path p = fs::path(root_) / rel;
        fs::create_directories(p.parent_path());
        fs::create_symlink(target, p);
    }
    void mkdir(const std::string& rel) { fs::create_directories(fs::path(root_) / rel); }

    std::unique_ptr<DevMgr> mgr() {
        return NewDevMgr(DevMgrPaths{root_ + "/sys", root_ + "/proc", root_ + "/port"});
    }

    std::string root_;
};

TEST_F(DevMgrTest, DevicesFromTheClassTree) {
    put("sys/class/tty/ttyS0/dev", "4:64\n");
    link("sys/class/tty/ttyS0/device/driver", "../../../bus/platform/drivers/serial8250");
    mkdir("sys/class/tty/console");
    put("sys/class/block/sda/dev", "8:0");
    link("sys/class/block/sda/device/driver", "../../../../bus/scsi/drivers/sd/");
    put("sys/class/net/eth0/dev", "abc:7");
    put("sys/class/misc/tun/dev", "  10:200  \n");
    put("sys/class/misc/nocolon/dev", "10");
    // A class that is a file cannot be listed and is skipped.
    put("sys/class/zfile", "x");
    // Class entries are usually links into the device tree.
    mkdir("sys/devices/virtual/mem/null");
    put("sys/devices/virtual/mem/null/dev", "1:3\n");
    link("sys/class/mem/null", "../../devices/virtual/mem/null");

    auto d = mgr();
    EXPECT_EQ(d->Name(), "devmgr");
    run(*d, {
                {ops::devmgr::kDevices, "",
                 R"([{"name":"sda","type":"block","driver":"sd","state":"active","major":8,)"
                 R"("minor":0,"irq":0},)"
                 R"({"name":"null","type":"mem","driver":"","state":"active","major":1,)"
                 R"("minor":3,"irq":0},)"
                 R"({"name":"nocolon","type":"misc","driver":"","state":"active","major":0,)"
                 R"("minor":0,"irq":0},)"
                 R"({"name":"tun","type":"misc","driver":"","state":"active","major":10,)"
                 R"("minor":200,"irq":0},)"
                 R"({"name":"eth0","type":"net","driver":"","state":"active","major":0,)"
                 R"("minor":7,"irq":0},)"
                 R"({"name":"console","type":"tty","driver":"","state":"active","major":0,)"
                 R"("minor":0,"irq":0},)"
                 R"({"name":"ttyS0","type":"tty","driver":"serial8250","state":"active",)"
                 R"("major":4,"minor":64,"irq":0}])",
                 ""},
                {ops::devmgr::kDevice, R"("ttyS0")",
                 R"({"name":"ttyS0","type":"tty","driver":"serial8250","state":"active",)"
                 R"("major":4,"minor":64,"irq":0})",
                 ""},
                {ops::devmgr::kDevice, R"("ttys0")", "", "device not found: ttys0"},
                {ops::devmgr::kDevice, R"("")", "", "device not found: "},
            });
}

TEST_F(DevMgrTest, PCIFunctions) {
    put("sys/bus/pci/devices/0000:00:1f.3/vendor", "0x8086\n");
    put("sys/bus/pci/devices/0000:00:1f.3/device", "0xa348\n");
    put("sys/bus/pci/devices/0000:00:1f.3/class", "0x040300\n");
    mkdir("sys/bus/pci/devices/0000:00:02.0");
    put("sys/bus/pci/devices/0000:01:00.0/vendor", "10de");
    put("sys/bus/pci/devices/0000:01:00.0/device", "0x0x1");
    mkdir("sys/bus/pci/devices/0000:00:1f.3.1");
    mkdir("sys/bus/pci/devices/0000:0g:00.0");
    mkdir("sys/bus/pci/devices/00:1f.3");
    run(*mgr(), {
                    {ops::devmgr::kPCI, "",
                     R"([{"bus":0,"dev":2,"func":0,"vendor":"","device":"","class":""},)"
                     R"({"bus":0,"dev":31,"func":3,"vendor":"8086","device":"a348",)"
                     R"("class":"040300"},)"
                     R"({"bus":1,"dev":0,"func":0,"vendor":"10de","device":"0x1","class":""},)"
                     R"({"bus":0,"dev":0,"func":0,"vendor":"","device":"","class":""}])",
                     ""},
                });
}

TEST_F(DevMgrTest, SensorsFromHardwareMonitors) {
    put("sys/class/hwmon/hwmon0/name", "coretemp\n");
    put("sys/class/hwmon/hwmon0/temp1_input", "95500\n");
    put("sys/class/hwmon/hwmon0/temp2_input", "90000\n");
    put("sys/class/hwmon/hwmon0/temp2_label", "Core 0\n");
    put("sys/class/hwmon/hwmon0/fan1_input", "1200\n");
    put("sys/class/hwmon/hwmon0/in0_input", "1200\n");
    put("sys/class/hwmon/hwmon0/power1_input", "15000000\n");
    put("sys/class/hwmon/hwmon0/curr1_input", "500\n");
    put("sys/class/hwmon/hwmon0/humidity1_input", "40\n");
    put("sys/class/hwmon/hwmon0/temp3_input", "nan\n");
    put("sys/class/hwmon/hwmon0/temp4_input", "inf\n");
    put("sys/class/hwmon/hwmon0/temp5_input", "warm\n");
    put("sys/class/hwmon/hwmon0/temp6_input", "");
    put("sys/class/hwmon/hwmon1/temp1_input", "-5000");
    put("sys/class/hwmon/hwmon2/name", "acpitz");
    put("sys/class/hwmon/hwmon2/temp1_input", "90001");
    run(*mgr(), {
                    {ops::devmgr::kSensors, "",
                     R"([{"name":"coretemp/curr1","type":"current","value":0.5,"unit":"A",)"
                     R"("alarm":false},)"
                     R"({"name":"coretemp/fan1","type":"fan","value":1200,"unit":"RPM",)"
                     R"("alarm":false},)"
                     R"({"name":"coretemp/in0","type":"voltage","value":1.2,"unit":"V",)"
                     R"("alarm":false},)"
                     R"({"name":"coretemp/power1","type":"power","value":15,"unit":"W",)"
                     R"("alarm":false},)"
                     R"({"name":"coretemp/temp1","type":"temperature","value":95.5,"unit":"°C",)"
                     R"("alarm":true},)"
                     R"({"name":"Core 0","type":"temperature","value":90,"unit":"°C",)"
                     R"("alarm":false},)"
                     R"({"name":"/temp1","type":"temperature","value":-5,"unit":"°C",)"
                     R"("alarm":false},)"
                     R"({"name":"acpitz/temp1","type":"temperature","value":90.001,"unit":"°C",)"
                     R"("alarm":true}])",
                     ""},
                });
}

TEST_F(DevMgrTest, InterruptCounters) {
    put("proc/interrupts",
        "           CPU0       CPU1\n"
        " 14:          3 x 4 name\n"
        "  9:          0         12   IO-APIC   9-fasteoi   acpi\n"
        "  0:         45          0   IO-APIC   2-edge      timer\n"
        " NMI:          0          0   Non-maskable interrupts\n"
        "LOC:        100        200   Local timer interrupts\n"
        "  1:\n"
        "\n"
        "  8:  1\n"
        "  7 9223372036854775807 1 big\n"
        "ERR:          0");
    run(*mgr(), {
                    {ops::devmgr::kIRQs, "",
                     R"([{"num":0,"name":"IO-APIC 2-edge timer","count":45,"enabled":true},)"
                     R"({"num":7,"name":"big","count":9223372036854775807,"enabled":true},)"
                     R"({"num":8,"name":"","count":1,"enabled":true},)"
                     R"({"num":9,"name":"IO-APIC 9-fasteoi acpi","count":12,"enabled":true},)"
                     R"({"num":14,"name":"x 4 name","count":3,"enabled":true}])",
                     ""},
                });
}

TEST_F(DevMgrTest, InterruptReadingStopsAtAnOverlongLine) {
    put("proc/interrupts",
        "CPU0\n 3: 1 a\n 4: 1 " + std::string((1 << 20) + 1, 'x') + "\n 5: 1 b\n");
    run(*mgr(),
        {{ops::devmgr::kIRQs, "", R"([{"num":3,"name":"a","count":1,"enabled":true}])", ""}});
}

TEST_F(DevMgrTest, MissingSourcesGiveNull) {
    auto d = mgr();
    run(*d, {
                {ops::devmgr::kDevices, "", "null", ""},
                {ops::devmgr::kSensors, "", "null", ""},
                {ops::devmgr::kIRQs, "", "null", ""},
                {ops::devmgr::kPCI, "", "null", ""},
                {ops::devmgr::kDevice, R"("ttyS0")", "", "device not found: ttyS0"},
                {202, "", "", "unknown devmgr operation"},
                {208, "", "", "unknown devmgr operation"},
            });
    // Present but empty sources are null too; a header alone has no rows.
    mkdir("sys/class");
    mkdir("sys/bus/pci/devices");
    mkdir("sys/class/hwmon/hwmon0");
    put("proc/interrupts", "CPU0\n");
    run(*d, {{ops::devmgr::kDevices, "",
              R"([{"name":"hwmon0","type":"hwmon","driver":"","state":"active","major":0,)"
              R"("minor":0,"irq":0}])",
              ""},
             {ops::devmgr::kSensors, "", "null", ""},
             {ops::devmgr::kIRQs, "", "null", ""},
             {ops::devmgr::kPCI, "", "null", ""}});
}

TEST_F(DevMgrTest, PortReadsAndWrites) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    put("port", bytes);
    const std::string port = root_ + "/port";
    auto d = mgr();
    run(*d, {
                {ops::devmgr::kPortRead, "112", R"({"port":112,"value":112})", ""},
                {ops::devmgr::kPortWrite, R"({"port":112,"value":255})", "", ""},
                {ops::devmgr::kPortRead, "112", R"({"port":112,"value":255})", ""},
                {ops::devmgr::kPortWrite, R"({"port":0,"value":7})", "", ""},
                {ops::devmgr::kPortRead, "0", R"({"port":0,"value":7})", ""},
                {ops::devmgr::kPortRead, "300", "",
                 "devmgr: read port 300 of " + port + ": end of file"},
            });
    std::ifstream in(port, std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(after.size(), 256u);
    EXPECT_EQ(after[112], '\xff');
    EXPECT_EQ(after[0], '\x07');
    EXPECT_EQ(after[1], '\x01');
}

TEST_F(DevMgrTest, PortErrorsNameTheDeviceAndStep) {
    const std::string port = root_ + "/port";
    auto d = mgr();
    run(*d, {
                {ops::devmgr::kPortRead, "5", "",
                 "devmgr: open for reading port 5 of " + port + ": no such file or directory"},
                {ops::devmgr::kPortWrite, R"({"port":5,"value":1})", "",
                 "devmgr: open for writing port 5 of " + port + ": no such file or directory"},
            });
    // A write never creates the device.
    EXPECT_FALSE(fs::exists(port));
    mkdir("port");
    run(*d,
        {{ops::devmgr::kPortRead, "5", "", "devmgr: read port 5 of " + port + ": is a directory"}});
}

TEST_F(DevMgrTest, PortArgumentsOutOfRangeDoNotDecode) {
    put("port", std::string(16, '\0'));
    auto d = mgr();
    const std::vector<std::pair<uint32_t, std::string>> bad = {
        {ops::devmgr::kPortRead, "70000"},
        {ops::devmgr::kPortRead, "65536"},
        {ops::devmgr::kPortRead, "-1"},
        {ops::devmgr::kPortRead, ""},
        {ops::devmgr::kPortRead, R"("1")"},
        {ops::devmgr::kPortWrite, R"({"port":1,"value":256})"},
        {ops::devmgr::kPortWrite, R"({"port":65536,"value":1})"},
        {ops::devmgr::kPortWrite, R"({"port":1,"value":-1})"},
        {ops::devmgr::kPortWrite, "[]"},
    };
    for (const auto& [op, arg] : bad) {
        Msg r = d->Handle(request(1, op, arg));
        EXPECT_THAT(r.Err, StartsWith("malformed argument: ")) << op << " " << arg;
        EXPECT_EQ(r.Ordinal, 0u);
        EXPECT_TRUE(r.Data.empty());
    }
    run(*d, {{ops::devmgr::kPortRead, "65535", "",
              "devmgr: read port 65535 of " + root_ + "/port: end of file"}});
}

TEST_F(DevMgrTest, Client) {
    put("sys/class/tty/ttyS0/dev", "4:64\n");
    put("sys/class/hwmon/hwmon0/name", "cpu");
    put("sys/class/hwmon/hwmon0/temp1_input", "48250\n");
    put("proc/interrupts", "           CPU0\n  1:         12   IO-APIC   1-edge      i8042\n");
    put("sys/bus/pci/devices/0000:00:1f.3/vendor", "0x8086\n");
    put("port", std::string(16, '\x05'));
    const std::string port = root_ + "/port";
    auto d = mgr();
    const std::string tty =
        R"({"name":"ttyS0","type":"tty","driver":"","state":"active","major":4,"minor":64,"irq":0})";
    using testing::Outcome;
    testing::RunClientCases<DevMgrClient>(
        *d,
        {
            {[](DevMgrClient& c) { return Outcome(c.Devices()); },
             R"([{"name":"hwmon0","type":"hwmon","driver":"","state":"active","major":0,)"
             R"("minor":0,"irq":0},)" +
                 tty + "]"},
            {[](DevMgrClient& c) { return Outcome(c.Device("ttyS0")); }, tty},
            {[](DevMgrClient& c) { return Outcome(c.Device("ttyS9")); },
             "refused: device not found: ttyS9"},
            {[](DevMgrClient& c) { return Outcome(c.Sensors()); },
             R"([{"name":"cpu/temp1","type":"temperature","value":48.25,"unit":"°C",)"
             R"("alarm":false}])"},
            {[](DevMgrClient& c) { return Outcome(c.IRQs()); },
             R"([{"num":1,"name":"IO-APIC 1-edge i8042","count":12,"enabled":true}])"},
            {[](DevMgrClient& c) { return Outcome(c.PCI()); },
             R"([{"bus":0,"dev":31,"func":3,"vendor":"8086","device":"","class":""}])"},
            {[](DevMgrClient& c) { return Outcome(c.PortWrite(3, 0xfa)); }, "ok"},
            {[](DevMgrClient& c) { return Outcome(c.PortRead(3)); }, R"({"port":3,"value":250})"},
            // A port past the device's end.
            {[](DevMgrClient& c) { return Outcome(c.PortRead(300)); },
             "refused: devmgr: read port 300 of " + port + ": end of file"},
        });
}

}  // namespace
}  // namespace zelko::svc
