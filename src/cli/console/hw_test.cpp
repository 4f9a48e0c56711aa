#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/console/console_testing.h"

namespace zelko::console {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kIDTHead =
    "─── Interrupt Descriptor Table ─────────────────────────\n"
    "  VEC   OFFSET             SEL    IST  TYPE DPL  NAME\n";

TEST_F(ConsoleTest, PortReadsAndWrites) {
    expectAll({
        {"inb", "usage: inb <port>\n"},
        {"inw", "usage: inw <port>\n"},
        {"ind", "usage: ind <port>\n"},
        {"outb 0x20", "usage: outb <port> <value>\n"},
        {"outw", "usage: outw <port> <value>\n"},
        {"inb 0x10000", "invalid port: 0x10000\n"},
        {"inw -1", "invalid port: -1\n"},
        {"ind port", "invalid port: port\n"},
        {"inb 0x21", "  port 0x0021: 0xFC (252) [PIC1 (8259A master)]\n"},
        {"inb 0x80", "  port 0x0080: 0x00 (0) []\n"},
        {"inb 0x3fd", "  port 0x03FD: 0x60 (96) [COM1 (serial)]\n"},
        {"ind 0x20", "  port 0x0020: 0x0000FC11 (64529) [PIC1 (8259A master)]\n"},
        {"outw 0x3F8 0x1234", "  port 0x03F8 <- 0x1234 [COM1 (serial)]\n"},
        {"inb 0x3F9", "  port 0x03F9: 0x12 (18) [COM1 (serial)]\n"},
        {"inw 0x3F8", "  port 0x03F8: 0x1234 (4660) [COM1 (serial)]\n"},
        // Reads and writes wrap from the last port to port 0.
        {"outb 0 0xAB", "  port 0x0000 <- 0xAB []\n"},
        {"outb 0xFFFF 0xCD", "  port 0xFFFF <- 0xCD []\n"},
        {"inw 0xFFFF", "  port 0xFFFF: 0xABCD (43981) []\n"},
        {"ind 0xFFFE", "  port 0xFFFE: 0x00ABCD00 (11259136) []\n"},
        {"outw 0xFFFF 0x1122", "  port 0xFFFF <- 0x1122 []\n"},
        {"inb 0", "  port 0x0000: 0x11 (17) []\n"},
        // Writes ignore parse errors: no number is 0, too large is the width's maximum.
        {"outb 0x20 0x1FF", "  port 0x0020 <- 0xFF [PIC1 (8259A master)]\n"},
        {"outb foo 7", "  port 0x0000 <- 0x07 []\n"},
        {"outb 0x123456 1", "  port 0xFFFF <- 0x01 []\n"},
        {"outw 0x60 0x123456", "  port 0x0060 <- 0xFFFF [Keyboard data]\n"},
        {"inw 0x60", "  port 0x0060: 0xFFFF (65535) [Keyboard data]\n"},
        {"outb 0x70 -3", "  port 0x0070 <- 0x00 [CMOS/RTC]\n"},
    });
}

TEST_F(ConsoleTest, PortNamesByRange) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0x40", "PIT (8254 timer)"},
        {"0x43", "PIT (8254 timer)"},
        {"0x44", ""},
        {"0x64", "Keyboard status/cmd"},
        {"0x71", "CMOS/RTC"},
        {"0xA1", "PIC2 (8259A slave)"},
        {"0x1F7", "IDE primary"},
        {"0x2F8", "COM2 (serial)"},
        {"0x3DA", "VGA CRTC"},
        {"0x3D3", ""},
        {"0xCF8", "PCI config"},
        {"0xCFF", "PCI config"},
        {"0xD00", ""},
    };
    for (const auto& [port, name] : cases)
        EXPECT_THAT(exec("inb " + port), HasSubstr("[" + name + "]\n")) << port;
}

TEST_F(ConsoleTest, IRQListFollowsTheMaskPorts) {
    const std::string seeded = exec("irq");
    EXPECT_EQ(seeded, exec("irq list"));
    EXPECT_THAT(seeded, HasSubstr("─── IRQ Table ──────────────────────────────────────────\n"
                                  "  IRQ0   enabled   PIT Timer             vec=32\n"
                                  "  IRQ1   enabled   Keyboard              vec=33\n"
                                  "  IRQ2   masked    Cascade               vec=34\n"));
    EXPECT_THAT(seeded, HasSubstr("  IRQ15  masked    Secondary ATA         vec=47\n"));
    EXPECT_EQ(countOf(seeded, "masked"), 14u);

    exec("outb 0x21 0xFE");
    const std::string one = exec("irq");
    EXPECT_THAT(one, HasSubstr("  IRQ0   enabled "));
    EXPECT_THAT(one, HasSubstr("  IRQ1   masked  "));
    EXPECT_EQ(countOf(one, "enabled"), 1u);

    exec("outb 0x21 0");
    exec("outb 0xA1 0x80");
    const std::string open = exec("irq");
    EXPECT_EQ(countOf(open, "enabled"), 15u);
    EXPECT_THAT(open, HasSubstr("  IRQ15  masked    Secondary ATA"));
    EXPECT_EQ(exec("irq frob"), "");
}

TEST_F(ConsoleTest, IRQInfoLooksUpOnlyVectorsOfTheTable) {
    expectAll({
        {"irq info", ""},
        {"irq info 1", "  IRQ1 → IDT vector 33\n  Handler: 0xFFFFFFFF80002210\n"},
        {"irq info x", "  IRQ0 → IDT vector 32\n  Handler: 0xFFFFFFFF80002200\n"},
        {"irq info 223", "  IRQ223 → IDT vector 255\n  Handler: 0xFFFFFFFF80002FF0\n"},
        {"irq info 224", "  IRQ224 → IDT vector 256\n  no descriptor for vector 256\n"},
        {"irq info 300", "  IRQ300 → IDT vector 332\n  no descriptor for vector 332\n"},
        {"irq info -33", "  IRQ-33 → IDT vector -1\n  no descriptor for vector -1\n"},
        {"irq info 9223372036854775807",
         "  IRQ9223372036854775807 → IDT vector -9223372036854775777\n"
         "  no descriptor for vector -9223372036854775777\n"},
        {"irq info 99999999999999999999",
         "  IRQ0 → IDT vector 32\n  Handler: 0xFFFFFFFF80002200\n"},
    });
}

TEST_F(ConsoleTest, IDTRanges) {
    const std::string plain = exec("idt");
    EXPECT_THAT(plain, testing::StartsWith(std::string(kIDTHead)));
    EXPECT_EQ(countOf(plain, "\n"), 2u + 48u);
    EXPECT_THAT(plain,
                HasSubstr("     0  FFFFFFFF80002000  0010   0    IntG   0   #DE Divide Error\n"
                          "     1  FFFFFFFF80002010  0010   1    IntG   0   #DB Debug\n"));
    EXPECT_THAT(plain,
                HasSubstr("     3  FFFFFFFF80002030  0010   0    TrpG   0   #BP Breakpoint\n"));
    EXPECT_THAT(plain, HasSubstr("    47  FFFFFFFF800022F0  0010   0    IntG   0   IRQ15\n"));

    const std::string all = exec("idt all");
    EXPECT_EQ(countOf(all, "\n"), 2u + 256u);
    EXPECT_EQ(countOf(all, "  !"), 256u - 49u);
    EXPECT_THAT(all, HasSubstr("  !255  FFFFFFFF80002FF0  0010   0    IntG   0   unused\n"));

    expectAll({
        {"idt 128", std::string(kIDTHead) +
                        "   128  FFFFFFFF80002800  0010   0    TrpG   3   Syscall (legacy)\n"},
        {"idt 200",
         std::string(kIDTHead) + "  !200  FFFFFFFF80002C80  0010   0    IntG   0   unused\n"},
        {"idt 300", std::string(kIDTHead)},
        {"idt 256", std::string(kIDTHead)},
        {"idt -1", std::string(kIDTHead)},
        {"idt -9223372036854775808", std::string(kIDTHead)},
    });
    // Not a decimal number: the first 48 vectors, absent ones included.
    for (const std::string word : {"0x80", "zz", "99999999999999999999"})
        EXPECT_EQ(exec("idt " + word), plain) << word;
}

TEST_F(ConsoleTest, SoftwareInterruptOnlyReports) {
    expectAll({
        {"int", "usage: int <vector>\n"},
        {"int 0x80",
         "  [INT 0x80] Syscall (legacy)\n"
         "  Handler: 0xFFFFFFFF80002800\n"
         "  Selector: 0x0010  IST: 0  Type: 0F  DPL: 3\n"
         "  Status: Interrupt serviced (simulated)\n"},
        {"int 8",
         "  [INT 0x08] #DF Double Fault\n"
         "  Handler: 0xFFFFFFFF80002080\n"
         "  Selector: 0x0010  IST: 1  Type: 0E  DPL: 0\n"
         "  Status: Interrupt serviced (simulated)\n"},
        {"int 1000",
         "  [INT 0xFF] unused\n"
         "  Handler: 0xFFFFFFFF80002FF0\n"
         "  Selector: 0x0010  IST: 0  Type: 0E  DPL: 0\n"
         "  Status: Interrupt serviced (simulated)\n"},
    });
    const std::string zero = exec("int 0");
    EXPECT_THAT(zero, HasSubstr("  [INT 0x00] #DE Divide Error\n"));
    EXPECT_EQ(exec("int x"), zero);
    EXPECT_EQ(exec("int -5"), zero);
}

TEST_F(ConsoleTest, PCIDevices) {
    EXPECT_EQ(exec("lspci"),
              "00:00.0 Host bridge: Intel 440FX Host Bridge [8086:1237]\n"
              "00:01.0 ISA bridge: Intel PIIX3 ISA Bridge [8086:7000]\n"
              "00:02.0 VGA controller: Virtio GPU [1AF4:1050]\n"
              "00:03.0 Ethernet controller: Virtio Network [1AF4:1000]\n"
              "00:04.0 Mass storage controller: Virtio Block [1AF4:1001]\n"
              "00:05.0 USB controller: QEMU xHCI USB 3.0 [1B36:000D]\n"
              "00:1F.0 Audio device: Intel HDA Audio [8086:2668]\n");
    EXPECT_EQ(exec("lspci -x"), exec("lspci"));
    const std::string v = exec("lspci -v");
    EXPECT_THAT(v, testing::StartsWith("00:00.0 Host bridge: Intel 440FX Host Bridge [8086:1237]\n"
                                       "         Rev: 02  Cmd: 0006  Sts: 0000  Class: 0600\n"
                                       "\n"
                                       "00:01.0 ISA bridge: Intel PIIX3 ISA Bridge [8086:7000]\n"
                                       "         Rev: 00  Cmd: 000F  Sts: 0200  Class: 0601\n"
                                       "\n"
                                       "00:02.0 VGA controller: Virtio GPU [1AF4:1050]\n"
                                       "         Rev: 01  Cmd: 0007  Sts: 0010  Class: 0300\n"
                                       "         BAR0: 0xFC000000 [MMIO]\n"
                                       "         BAR1: 0xFEB00000 [MMIO]\n"
                                       "         IRQ: 10 (pin A)\n"
                                       "\n"
                                       "00:03.0 Ethernet controller: Virtio Network [1AF4:1000]\n"
                                       "         Rev: 00  Cmd: 0007  Sts: 0010  Class: 0200\n"
                                       "         BAR0: 0xFEBF0000 [MMIO]\n"
                                       "         BAR1: 0x0000C000 [MMIO]\n"
                                       "         IRQ: 11 (pin A)\n"
                                       "\n"));
    EXPECT_THAT(v, HasSubstr("00:1F.0 Audio device: Intel HDA Audio [8086:2668]\n"
                             "         Rev: 01  Cmd: 0006  Sts: 0010  Class: 0403\n"
                             "         BAR0: 0xFEBC0000 [MMIO]\n"
                             "         IRQ: 5 (pin A)\n"
                             "\n"));
    expectAll({
        {"pci", "usage: pci read <bus:dev.fn> <reg>  |  pci write <bus:dev.fn> <reg> <val>\n"},
        {"pci read", "usage: pci read <bus:dev.fn> <reg>  |  pci write <bus:dev.fn> <reg> <val>\n"},
        {"pci read 00:02.0 0x10", "  PCI read @ 00:02.0: 0x00000000 (simulated)\n"},
        {"pci bogus what ever", "  PCI bogus @ what: 0x00000000 (simulated)\n"},
    });
}

TEST_F(ConsoleTest, FixedMachineTables) {
    expectAll({
        {"dma",
         "─── DMA Channels ───────────────────────────────────────\n"
         "  CH   STATUS   MODE     ADDRESS      COUNT\n"
         "  0    idle     read     0x00000000   0\n"
         "  1    active   write    0x00100000   4096\n"
         "  2    idle     verify   0x00000000   0\n"
         "  3    idle     -        0x00000000   0\n"
         "  4    active   cascade  0x00000000   0\n"
         "  5    idle     -        0x00000000   0\n"
         "  6    idle     -        0x00000000   0\n"
         "  7    idle     -        0x00000000   0\n"},
        {"acpi tables",
         "─── ACPI Tables ────────────────────────────────────────\n"
         "  SIG    OEM      ADDRESS            LENGTH\n"
         "  RSDP   QORVA    0x00000000000E0000 36\n"
         "  RSDT   QORVA    0x000000001FFE0000 68\n"
         "  FADT   QORVA    0x000000001FFE1000 276\n"
         "  MADT   QORVA    0x000000001FFE2000 120\n"
         "  DSDT   QORVA    0x000000001FFE3000 8192\n"
         "  SSDT   QORVA    0x000000001FFE5000 2048\n"
         "  HPET   QORVA    0x000000001FFE6000 56\n"
         "  MCFG   QORVA    0x000000001FFE7000 60\n"
         "  BGRT   QORVA    0x000000001FFE8000 56\n"},
        {"acpi thermal",
         "─── ACPI Thermal Zones ─────────────────────────────────\n"
         "  THM0 (CPU)    41.0°C / 105.0°C  [███████░░░░░░░░░░░░░]\n"
         "  THM1 (GPU)    38.0°C / 100.0°C  [███████░░░░░░░░░░░░░]\n"
         "  THM2 (SoC)    39.0°C /  95.0°C  [████████░░░░░░░░░░░░]\n"},
        {"acpi frob", ""},
        {"clock",
         "─── System Clocks ──────────────────────────────────────\n"
         "  TSC:    3,400,000,000 Hz  (rdtsc available, invariant)\n"
         "  HPET:   14,318,180 Hz     (64-bit main counter)\n"
         "  APIC:   1,000,000 Hz      (local APIC timer)\n"
         "  PIT:    1,193,182 Hz      (8254, channel 0)\n"
         "  RTC:    32,768 Hz         (CMOS battery-backed)\n"
         "  ACPI:   3,579,545 Hz      (PM timer)\n"},
        {"power",
         "─── Power Management ───────────────────────────────────\n"
         "  Current State:  S0 (Working)\n"
         "  Supported:      S0 S1 S3 S4 S5\n"
         "  C-States:       C0 (active), C1 (halt), C3 (sleep)\n"
         "  P-States:       P0=3.4GHz  P1=2.8GHz  P2=2.0GHz  P3=1.2GHz\n"
         "  CPU Freq:       3400 MHz (P0)\n"
         "  Governor:       performance\n"},
        {"power S3", "  Entering S3 (Suspend to RAM)... resumed.\n"},
        {"power S0", "  Unknown power state: S0\n"},
        {"power s5", "  Unknown power state: s5\n"},
        {"power S5", "  Entering S5 (Soft Off)...\n"},
    });
    EXPECT_EQ(exec("acpi"), exec("acpi tables"));
    EXPECT_EQ(exec("dma 3"), exec("dma"));
}

TEST_F(ConsoleTest, SimulatedStateOutlivesOneUseOfTheConsole) {
    exec("outb 0x80 0x42");
    exec("regs set rcx 7");
    exec("msr write 0x99 1");
    run("exit\n");
    EXPECT_EQ(exec("inb 0x80"), "  port 0x0080: 0x42 (66) []\n");
    EXPECT_THAT(exec("regs"), HasSubstr("RCX=0000000000000007"));
    EXPECT_EQ(exec("msr read 0x99"), "  MSR[0x99] = 0x0000000000000001\n");
    EXPECT_THAT(exec("regs"), Not(HasSubstr("RCX=0000000000000000")));
}

}  // namespace
}  // namespace zelko::console
