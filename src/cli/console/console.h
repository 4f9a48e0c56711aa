#pragma once

// The debug console: a line-driven monitor over a simulated x86-64 PC and over the kernel
// object model of the running process. Nothing here touches real hardware: registers, MSRs,
// ports, interrupt descriptors, PCI devices, DMA channels and ACPI tables are tables in the
// console's own memory, seeded once; writes change only those tables.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/linereader.h"
#include "base/thread_annotations.h"
#include "cli/shell/shell.h"
#include "core/kernel/kernel.h"
#include "core/svc/svchost.h"

namespace zelko::console {

struct cpuRegs {
    uint64_t RAX = 0, RBX = 0, RCX = 0, RDX = 0, RSI = 0, RDI = 0, RBP = 0, RSP = 0;
    uint64_t R8 = 0, R9 = 0, R10 = 0, R11 = 0, R12 = 0, R13 = 0, R14 = 0, R15 = 0;
    uint64_t RIP = 0, RFLAGS = 0;
    uint16_t CS = 0, DS = 0, ES = 0, FS = 0, GS = 0, SS = 0;
    uint64_t CR0 = 0, CR2 = 0, CR3 = 0, CR4 = 0;
};

struct idtEntry {
    uint64_t offset = 0;
    uint16_t sel = 0;
    uint8_t ist = 0;
    uint8_t typ = 0;
    uint8_t dpl = 0;
    bool present = false;
    std::string name;
};

struct pciDevice {
    uint8_t bus = 0, dev = 0, fn = 0;
    uint16_t vendor = 0, device = 0;
    uint8_t klass = 0, subclass = 0, progIf = 0, revision = 0;
    std::string name, className;
    uint16_t subsysVendor = 0, subsysDev = 0;
    std::array<uint32_t, 6> bars{};
    uint8_t irqLine = 0, irqPin = 0;
    uint16_t cmd = 0, status = 0;
};

struct dmaChannel {
    bool active = false;
    std::string mode;
    uint32_t addr = 0;
    uint16_t count = 0;
};

// Commands run one at a time: the boot menu and the text desktop run the loop on one thread,
// and a command the shell forwards from another thread waits for the one in progress.
class Console final : public shell::Console {
  public:
    // `out` is the process's standard output, where Run writes; it must outlive the console.
    static std::unique_ptr<Console> New(kernel::Kernel& k, kernel::Handle proc, svc::SvcHost& host,
                                        std::shared_ptr<base::LineReader> scanner,
                                        base::Writer& out);

    ~Console() override;

    // The interactive loop, until exit, quit, shell, power S5 or the end of input.
    void Run();
    // One command by its exact name, writing to `out`.
    void Exec(std::string_view name, const std::vector<std::string>& args,
              base::Writer& out) override;

    // The front end the caller of Run switches to next: "shell" or empty.
    std::string SwitchTo() const { return SwitchTo_; }
    void ClearSwitchTo() { SwitchTo_.clear(); }
    // The boot menu re-binds its input when the console device goes away.
    void SetScanner(std::shared_ptr<base::LineReader> scanner) { scanner_ = std::move(scanner); }

  private:
    friend class ConsoleTestPeer;
    using args = std::vector<std::string>;

    Console(kernel::Kernel& k, kernel::Handle proc, svc::SvcHost& host,
            std::shared_ptr<base::LineReader> scanner, base::Writer& out);

    // Seeding, in the order New runs them.
    void initCPU();
    void initIOPorts();
    void initIDT();
    void initPCI();
    void initDMA();

    // Each command appends its output to `o`; Exec writes it out once.
    void dispatch(std::string_view name, const args& a, std::string& o) REQUIRES(mu_);
    void cmdHelp(std::string& o);
    // Processor and host (console.cpp).
    void cmdRegs(const args& a, std::string& o);
    void setReg(std::string_view name, std::string_view value, std::string& o);
    void cmdCR(std::string& o);
    void cmdFlags(std::string& o);
    void cmdCPUID(std::string& o);
    void cmdMSR(const args& a, std::string& o);
    void cmdSysinfo(std::string& o);
    // Kernel objects (kobj.cpp).
    void cmdKobj(const args& a, std::string& o);
    void cmdHandle(const args& a, std::string& o);
    void cmdTrace(const args& a, std::string& o);
    // One line of the trace log for a call that returned.
    void record(kernel::Handle caller, int64_t number, const kernel::Status& status);
    void cmdVmem(const args& a, std::string& o);
    void cmdPs(std::string& o);
    void cmdDmesg(const args& a, std::string& o);
    // Simulated hardware (hw.cpp).
    void cmdInb(const args& a, std::string& o) { portIn(a, 1, o); }
    void cmdInw(const args& a, std::string& o) { portIn(a, 2, o); }
    void cmdInd(const args& a, std::string& o) { portIn(a, 4, o); }
    void cmdOutb(const args& a, std::string& o) { portOut(a, 1, o); }
    void cmdOutw(const args& a, std::string& o) { portOut(a, 2, o); }
    // The read and write families, `bytes` wide (1, 2 or 4; writes 1 or 2).
    void portIn(const args& a, int bytes, std::string& o);
    void portOut(const args& a, int bytes, std::string& o);
    void cmdIDT(const args& a, std::string& o);
    void cmdIRQ(const args& a, std::string& o);
    void cmdINT(const args& a, std::string& o);
    void cmdLspci(const args& a, std::string& o);
    void cmdPCI(const args& a, std::string& o);
    void cmdDMA(std::string& o);
    void cmdACPI(const args& a, std::string& o);
    void cmdClock(std::string& o);
    void cmdPower(const args& a, std::string& o);

    // The shell may forward a command ("hw") from another thread while Run serves the
    // console: one command at a time touches the simulated machine.
    base::Mutex mu_;
    kernel::Kernel& k_;
    const kernel::Handle proc_;
    svc::SvcHost& host_;
    cpuRegs regs_;
    std::map<uint32_t, uint64_t> msr_;
    std::vector<uint8_t> ioports_;  // 65536 bytes
    std::array<idtEntry, 256> idt_;
    std::vector<pciDevice> pci_;
    std::array<dmaChannel, 8> dma_;
    bool tracing_ = false;
    // Filled by the kernel's call observer on whatever thread makes a call.
    base::Mutex traceMu_;
    std::deque<std::string> traceLog_ GUARDED_BY(traceMu_);  // the newest kTraceMax lines
    // Run's loop flag; a command forwarded by the shell may clear it from another thread.
    std::atomic<bool> running_ = false;
    std::string SwitchTo_;
    std::shared_ptr<base::LineReader> scanner_;
    base::Writer& stdout_;
    // Where cpuid and sysinfo read the host's facts; tests point them at fixtures.
    std::string cpuinfoPath_ = "/proc/cpuinfo";
    std::string meminfoPath_ = "/proc/meminfo";
};

}  // namespace zelko::console
