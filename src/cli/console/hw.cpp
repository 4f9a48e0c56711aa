// The simulated machine: I/O ports, interrupt descriptors and lines, PCI devices, DMA
// channels, ACPI tables, clocks and power states. Everything lives in the console's own
// tables; nothing here reaches real hardware or the host.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/fmt.h"
#include "cli/console/console.h"
#include "cli/console/internal/helpers.h"

namespace zelko::console {

namespace {

constexpr size_t kPorts = 65536;
constexpr int kVectors = 256;
constexpr int kIRQLines = 16;
constexpr int kIRQBase = 32;
constexpr uint64_t kHandlerBase = 0xFFFFFFFF80002000;

struct portSeed {
    uint16_t port;
    uint8_t value;
};
constexpr portSeed kPortSeeds[] = {
    {0x20, 0x11}, {0x21, 0xFC}, {0xA0, 0x11},  {0xA1, 0xFF},  {0x43, 0x36},
    {0x64, 0x1C}, {0x71, 0x26}, {0x2FD, 0x60}, {0x3D4, 0x0E}, {0x3FD, 0x60},
};

struct portRange {
    uint16_t first, last;
    std::string_view name;
};
constexpr portRange kPortNames[] = {
    {0x20, 0x21, "PIC1 (8259A master)"},
    {0x40, 0x43, "PIT (8254 timer)"},
    {0x60, 0x60, "Keyboard data"},
    {0x64, 0x64, "Keyboard status/cmd"},
    {0x70, 0x71, "CMOS/RTC"},
    {0xA0, 0xA1, "PIC2 (8259A slave)"},
    {0x1F0, 0x1F7, "IDE primary"},
    {0x2F8, 0x2FF, "COM2 (serial)"},
    {0x3D4, 0x3DA, "VGA CRTC"},
    {0x3F8, 0x3FF, "COM1 (serial)"},
    {0xCF8, 0xCFF, "PCI config"},
};

constexpr std::string_view kExceptionNames[32] = {
    "#DE Divide Error",
    "#DB Debug",
    "NMI",
    "#BP Breakpoint",
    "#OF Overflow",
    "#BR Bound Range",
    "#UD Invalid Opcode",
    "#NM No Math",
    "#DF Double Fault",
    "Coprocessor Seg",
    "#TS Invalid TSS",
    "#NP Segment Not Present",
    "#SS Stack Fault",
    "#GP General Protection",
    "#PF Page Fault",
    "Reserved",
    "#MF x87 FPU Error",
    "#AC Alignment Check",
    "#MC Machine Check",
    "#XM SIMD Exception",
    "#VE Virtualization",
    "#CP Control Protection",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "#HV Hypervisor Injection",
    "#VC VMM Communication",
    "#SX Security Exception",
    "Reserved",
};

constexpr std::string_view kIRQNames[kIRQLines] = {
    "PIT Timer",  "Keyboard", "Cascade",     "COM2",          "COM1",      "LPT2",
    "Floppy",     "LPT1",     "RTC",         "ACPI",          "Available", "Available",
    "PS/2 Mouse", "FPU",      "Primary ATA", "Secondary ATA",
};

struct acpiTable {
    std::string_view sig, oem;
    uint64_t addr;
    int length;
};
constexpr acpiTable kACPITables[] = {
    {"RSDP", "QORVA", 0x00000000000E0000, 36},   {"RSDT", "QORVA", 0x000000001FFE0000, 68},
    {"FADT", "QORVA", 0x000000001FFE1000, 276},  {"MADT", "QORVA", 0x000000001FFE2000, 120},
    {"DSDT", "QORVA", 0x000000001FFE3000, 8192}, {"SSDT", "QORVA", 0x000000001FFE5000, 2048},
    {"HPET", "QORVA", 0x000000001FFE6000, 56},   {"MCFG", "QORVA", 0x000000001FFE7000, 60},
    {"BGRT", "QORVA", 0x000000001FFE8000, 56},
};

struct thermalZone {
    std::string_view name;
    double temp, crit;
};
constexpr thermalZone kThermalZones[] = {
    {"THM0 (CPU)", 41.0, 105.0},
    {"THM1 (GPU)", 38.0, 100.0},
    {"THM2 (SoC)", 39.0, 95.0},
};

std::string_view portName(uint16_t port) {
    for (const portRange& r : kPortNames)
        if (port >= r.first && port <= r.last) return r.name;
    return {};
}

std::optional<uint16_t> parsePort(std::string_view text) {
    const std::optional<uint64_t> v = internal::parseNumber(text, 16);
    if (!v) return std::nullopt;
    return static_cast<uint16_t>(*v);
}

std::string_view usageOf(std::string_view family, int bytes) {
    if (family == "in") return bytes == 1 ? "inb" : bytes == 2 ? "inw" : "ind";
    return bytes == 1 ? "outb" : "outw";
}

std::string thermalBar(double temp, double crit) {
    constexpr int kCells = 20;
    const double ratio = crit > 0 ? temp / crit * kCells : 0;
    const int full = static_cast<int>(std::clamp(ratio, 0.0, double{kCells}));
    std::string bar;
    for (int i = 0; i < kCells; ++i) bar += i < full ? "█" : "░";
    return bar;
}

}  // namespace

void Console::initIOPorts() {
    ioports_.assign(kPorts, 0);
    for (const portSeed& s : kPortSeeds) ioports_[s.port] = s.value;
}

void Console::initIDT() {
    for (int v = 0; v < kVectors; ++v) {
        idtEntry& e = idt_[static_cast<size_t>(v)];
        e.offset = kHandlerBase + 16 * static_cast<uint64_t>(v);
        e.sel = 0x10;
        e.ist = 0;
        e.typ = 0x0E;
        e.dpl = 0;
        e.present = true;
        if (v < 32) {
            e.name = kExceptionNames[v];
            if (v == 3 || v == 4) e.typ = 0x0F;
            if (v == 1 || v == 2 || v == 8 || v == 18) e.ist = 1;
        } else if (v < kIRQBase + kIRQLines) {
            e.name = base::Sprintf("IRQ%d", v - kIRQBase);
        } else if (v == 128) {
            e.name = "Syscall (legacy)";
            e.typ = 0x0F;
            e.dpl = 3;
        } else {
            e.name = "unused";
            e.present = false;
        }
    }
}

void Console::initPCI() {
    // Fields in declaration order: bus, dev, fn, vendor, device, class, subclass, progIf,
    // revision, name, className, subsystem vendor and device, BARs, irqLine, irqPin, cmd, status.
    pci_ = {
        {0,
         0x00,
         0,
         0x8086,
         0x1237,
         0x06,
         0x00,
         0x00,
         0x02,
         "Intel 440FX Host Bridge",
         "Host bridge",
         0x8086,
         0x1237,
         {},
         0,
         0,
         0x0006,
         0x0000},
        {0,
         0x01,
         0,
         0x8086,
         0x7000,
         0x06,
         0x01,
         0x00,
         0x00,
         "Intel PIIX3 ISA Bridge",
         "ISA bridge",
         0x8086,
         0x7000,
         {},
         0,
         0,
         0x000F,
         0x0200},
        {0,
         0x02,
         0,
         0x1AF4,
         0x1050,
         0x03,
         0x00,
         0x00,
         0x01,
         "Virtio GPU",
         "VGA controller",
         0x1AF4,
         0x1100,
         {0xFC000000, 0xFEB00000},
         10,
         1,
         0x0007,
         0x0010},
        {0,
         0x03,
         0,
         0x1AF4,
         0x1000,
         0x02,
         0x00,
         0x00,
         0x00,
         "Virtio Network",
         "Ethernet controller",
         0x1AF4,
         0x0001,
         {0xFEBF0000, 0x0000C000},
         11,
         1,
         0x0007,
         0x0010},
        {0,
         0x04,
         0,
         0x1AF4,
         0x1001,
         0x01,
         0x80,
         0x00,
         0x00,
         "Virtio Block",
         "Mass storage controller",
         0x1AF4,
         0x0002,
         {0xFEBE0000},
         12,
         1,
         0x0007,
         0x0010},
        {0,
         0x05,
         0,
         0x1B36,
         0x000D,
         0x0C,
         0x03,
         0x30,
         0x01,
         "QEMU xHCI USB 3.0",
         "USB controller",
         0x1B36,
         0x000D,
         {0xFEBD0000},
         13,
         1,
         0x0006,
         0x0010},
        {0,
         0x1F,
         0,
         0x8086,
         0x2668,
         0x04,
         0x03,
         0x00,
         0x01,
         "Intel HDA Audio",
         "Audio device",
         0x8086,
         0x2668,
         {0xFEBC0000},
         5,
         1,
         0x0006,
         0x0010},
    };
}

void Console::initDMA() {
    dma_ = {};
    dma_[0].mode = "read";
    dma_[1] = dmaChannel{true, "write", 0x100000, 4096};
    dma_[2].mode = "verify";
    dma_[4] = dmaChannel{true, "cascade", 0, 0};
}

void Console::portIn(const args& a, int bytes, std::string& o) {
    if (a.empty()) {
        o += base::Sprintf("usage: %s <port>\n", usageOf("in", bytes));
        return;
    }
    const std::optional<uint16_t> port = parsePort(a[0]);
    if (!port) {
        o += base::Sprintf("invalid port: %s\n", a[0]);
        return;
    }
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        const auto p = static_cast<uint16_t>(*port + i);  // wraps from 0xFFFF to 0
        value |= static_cast<uint32_t>(ioports_[p]) << (8 * i);
    }
    const std::string_view format = bytes == 1   ? "  port 0x%04X: 0x%02X (%d) [%s]\n"
                                    : bytes == 2 ? "  port 0x%04X: 0x%04X (%d) [%s]\n"
                                                 : "  port 0x%04X: 0x%08X (%d) [%s]\n";
    o += base::Sprintf(format, *port, value, value, portName(*port));
}

void Console::portOut(const args& a, int bytes, std::string& o) {
    if (a.size() < 2) {
        o += base::Sprintf("usage: %s <port> <value>\n", usageOf("out", bytes));
        return;
    }
    // Writes never report a parse error: no number counts as 0, too large as the maximum.
    const auto port = static_cast<uint16_t>(internal::numberOr(a[0], 16));
    const uint64_t value = internal::numberOr(a[1], 8 * bytes);
    for (int i = 0; i < bytes; ++i)
        ioports_[static_cast<uint16_t>(port + i)] = static_cast<uint8_t>(value >> (8 * i));
    const std::string_view format =
        bytes == 1 ? "  port 0x%04X <- 0x%02X [%s]\n" : "  port 0x%04X <- 0x%04X [%s]\n";
    o += base::Sprintf(format, port, value, portName(port));
}

void Console::cmdIDT(const args& a, std::string& o) {
    int64_t first = 0, last = 47;
    const bool presentOnly = a.empty();
    if (!a.empty()) {
        if (a[0] == "all") {
            last = kVectors - 1;
        } else if (const std::optional<int64_t> n = internal::parseDecimal(a[0])) {
            first = last = *n;
        }
    }
    o += "─── Interrupt Descriptor Table ─────────────────────────\n";
    o += base::Sprintf("  %-5s %-18s %-6s %-4s %-4s %-4s %s\n", "VEC", "OFFSET", "SEL", "IST",
                       "TYPE", "DPL", "NAME");
    // A vector outside the table shows no row.
    first = std::max<int64_t>(first, 0);
    last = std::min<int64_t>(last, kVectors - 1);
    for (int64_t v = first; v <= last; ++v) {
        const idtEntry& e = idt_[static_cast<size_t>(v)];
        if (presentOnly && !e.present) continue;
        o += base::Sprintf("  %s%3d  %016X  %04X   %d    %s   %d   %s\n", e.present ? " " : "!", v,
                           e.offset, e.sel, e.ist, e.typ == 0x0F ? "TrpG" : "IntG", e.dpl, e.name);
    }
}

void Console::cmdIRQ(const args& a, std::string& o) {
    const std::string_view form = a.empty() ? "list" : std::string_view(a[0]);
    if (form == "list") {
        o += "─── IRQ Table ──────────────────────────────────────────\n";
        for (int line = 0; line < kIRQLines; ++line) {
            const uint8_t mask = line < 8 ? ioports_[0x21] : ioports_[0xA1];
            const bool masked = (mask >> (line % 8)) & 1;
            o += base::Sprintf("  IRQ%-2d  %s  %-20s  vec=%d\n", line,
                               masked ? "masked  " : "enabled ", kIRQNames[line], line + kIRQBase);
        }
    } else if (form == "info") {
        if (a.size() < 2) return;
        const int64_t n = internal::parseDecimal(a[1]).value_or(0);
        // Wraps like the 64-bit sum it is; only a vector inside the table is looked up.
        const auto vector = static_cast<int64_t>(static_cast<uint64_t>(n) + kIRQBase);
        o += base::Sprintf("  IRQ%d → IDT vector %d\n", n, vector);
        if (n < 0 || n >= kVectors - kIRQBase) {
            o += base::Sprintf("  no descriptor for vector %d\n", vector);
            return;
        }
        o += base::Sprintf("  Handler: 0x%016X\n", idt_[static_cast<size_t>(vector)].offset);
    }
}

void Console::cmdINT(const args& a, std::string& o) {
    if (a.empty()) {
        o += "usage: int <vector>\n";
        return;
    }
    // An 8-bit number can only name a vector of the table.
    const auto vector = static_cast<uint8_t>(internal::numberOr(a[0], 8));
    const idtEntry& e = idt_[vector];
    o += base::Sprintf("  [INT 0x%02X] %s\n", vector, e.name);
    o += base::Sprintf("  Handler: 0x%016X\n", e.offset);
    o += base::Sprintf("  Selector: 0x%04X  IST: %d  Type: %02X  DPL: %d\n", e.sel, e.ist, e.typ,
                       e.dpl);
    o += "  Status: Interrupt serviced (simulated)\n";
}

void Console::cmdLspci(const args& a, std::string& o) {
    const bool verbose = !a.empty() && a[0] == "-v";
    for (const pciDevice& d : pci_) {
        o += base::Sprintf("%02X:%02X.%d %s: %s [%04X:%04X]\n", d.bus, d.dev, d.fn, d.className,
                           d.name, d.vendor, d.device);
        if (!verbose) continue;
        o += base::Sprintf("         Rev: %02X  Cmd: %04X  Sts: %04X  Class: %02X%02X\n",
                           d.revision, d.cmd, d.status, d.klass, d.subclass);
        for (size_t i = 0; i < d.bars.size(); ++i) {
            const uint32_t bar = d.bars[i];
            if (bar == 0) continue;
            o += base::Sprintf("         BAR%d: 0x%08X [%s]\n", i, bar & ~uint32_t{0xF},
                               (bar & 1) ? "I/O " : "MMIO");
        }
        if (d.irqLine != 0) {
            // Pin 1 is A; the seeded devices use pins 1-4 only.
            const int pin = 'A' + d.irqPin - 1;
            o += base::Sprintf("         IRQ: %d (pin %c)\n", d.irqLine, pin);
        }
        o += "\n";
    }
}

void Console::cmdPCI(const args& a, std::string& o) {
    if (a.size() < 2) {
        o += "usage: pci read <bus:dev.fn> <reg>  |  pci write <bus:dev.fn> <reg> <val>\n";
        return;
    }
    o += base::Sprintf("  PCI %s @ %s: 0x00000000 (simulated)\n", a[0], a[1]);
}

void Console::cmdDMA(std::string& o) {
    o += "─── DMA Channels ───────────────────────────────────────\n";
    o += base::Sprintf("  %-4s %-8s %-8s %-12s %s\n", "CH", "STATUS", "MODE", "ADDRESS", "COUNT");
    for (size_t ch = 0; ch < dma_.size(); ++ch) {
        const dmaChannel& c = dma_[ch];
        o += base::Sprintf("  %-4d %-8s %-8s 0x%08X   %d\n", ch, c.active ? "active" : "idle",
                           c.mode.empty() ? "-" : c.mode, c.addr, c.count);
    }
}

void Console::cmdACPI(const args& a, std::string& o) {
    const std::string_view form = a.empty() ? "tables" : std::string_view(a[0]);
    if (form == "tables") {
        o += "─── ACPI Tables ────────────────────────────────────────\n";
        o += base::Sprintf("  %-6s %-8s %-18s %s\n", "SIG", "OEM", "ADDRESS", "LENGTH");
        for (const acpiTable& t : kACPITables)
            o += base::Sprintf("  %-6s %-8s 0x%016X %d\n", t.sig, t.oem, t.addr, t.length);
    } else if (form == "thermal") {
        o += "─── ACPI Thermal Zones ─────────────────────────────────\n";
        for (const thermalZone& z : kThermalZones)
            o += base::Sprintf("  %-12s %5.1f°C / %5.1f°C  [%s]\n", z.name, z.temp, z.crit,
                               thermalBar(z.temp, z.crit));
    }
}

void Console::cmdClock(std::string& o) {
    o += "─── System Clocks ──────────────────────────────────────\n"
         "  TSC:    3,400,000,000 Hz  (rdtsc available, invariant)\n"
         "  HPET:   14,318,180 Hz     (64-bit main counter)\n"
         "  APIC:   1,000,000 Hz      (local APIC timer)\n"
         "  PIT:    1,193,182 Hz      (8254, channel 0)\n"
         "  RTC:    32,768 Hz         (CMOS battery-backed)\n"
         "  ACPI:   3,579,545 Hz      (PM timer)\n";
}

void Console::cmdPower(const args& a, std::string& o) {
    if (a.empty()) {
        o += "─── Power Management ───────────────────────────────────\n"
             "  Current State:  S0 (Working)\n"
             "  Supported:      S0 S1 S3 S4 S5\n"
             "  C-States:       C0 (active), C1 (halt), C3 (sleep)\n"
             "  P-States:       P0=3.4GHz  P1=2.8GHz  P2=2.0GHz  P3=1.2GHz\n"
             "  CPU Freq:       3400 MHz (P0)\n"
             "  Governor:       performance\n";
    } else if (a[0] == "S3") {
        o += "  Entering S3 (Suspend to RAM)... resumed.\n";
    } else if (a[0] == "S5") {
        // Leaves the console for the boot menu; the machine stays on.
        o += "  Entering S5 (Soft Off)...\n";
        running_ = false;
    } else {
        o += base::Sprintf("  Unknown power state: %s\n", a[0]);
    }
}

}  // namespace zelko::console
