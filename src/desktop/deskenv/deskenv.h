#pragma once

// What the desktop applications share: the palette, byte counts and text truncation, the
// process-wide service caller, and one-shot readers of the kernel release, uptime, memory,
// processor model and primary network address. The readers keep no state and may be called
// from any task; each is a thin wrapper over a pure function of the text it reads.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/svc/proto.h"
#include "desktop/deskenv/netif.h"

namespace zelko::deskenv {

// The palette, opaque 0xAARRGGBB colours.
inline constexpr uint32_t ColBg = 0xff080d14;      // window background
inline constexpr uint32_t ColPanel = 0xff0f1622;   // header and footer bars
inline constexpr uint32_t ColAccent = 0xff4f9dff;  // headings, prompts, cursor, active items
inline constexpr uint32_t ColGood = 0xff54d07e;    // live or done markers
inline constexpr uint32_t ColMuted = 0xff5d7388;   // secondary text, hints, counters
inline constexpr uint32_t ColText = 0xffcdd9e8;    // normal text
inline constexpr uint32_t ColLine = 0xff1e2d40;    // separator lines, the selected-row band
inline constexpr uint32_t ColBox = 0xff3a5a80;     // an unselected box
inline constexpr uint32_t ColBoxSel = 0xff4f9dff;  // a selected box
inline constexpr uint32_t ColWarn = 0xffffc040;    // warnings
inline constexpr uint32_t ColBad = 0xffff6060;     // errors, overdue items
inline constexpr uint32_t ColInfo = 0xff90b8d8;    // informational log lines
inline constexpr uint32_t ColTrace = 0xff506880;   // debug and trace log lines

// The process-wide service caller of the desktop and its applications; null until the
// desktop (or an isolated application's process) sets it, and then applications skip their
// service calls. Safe from any task.
std::shared_ptr<svc::Caller> Svc();
// Replaces the process-wide service caller; null takes it away.
void SetSvc(std::shared_ptr<svc::Caller> caller);

// The desktop shell session of the person logged in on this process's screen, which the
// desktop's terminals run their lines in; empty when nobody logged in on it. Safe from any
// task.
std::string ShellSession();
// Replaces it and the account `user` it is for; the token it held is wiped.
void SetShellSession(std::string token, std::string user = "");
// The account logged in on this process's screen; empty when nobody is. Safe from any task.
std::string ScreenAccount();
// Whether someone is logged in on this process's screen; no service call, so a key handler
// may ask. Safe from any task.
bool ScreenLoggedIn();
// Logs `user` in on this process's screen through the service host's desktop login: on
// success the screen's session is that account's (the one before it, if any, is ended), so
// every window and terminal of the desktop acts for it from then on. The host's refusal (a
// wrong password) keeps its text; "desktop: no service host" without a service caller. A
// service call: run it off the window manager's lock.
base::Result<void> LogInScreen(std::string_view user, std::string_view password);
// Who a request made for the person at this screen is made for: the account logged in on
// it, root or the machine's owner by the service host's word (MayChangeMachine); nobody
// (svc::NoLogin) when nobody logged in on it. A service call, as MayChangeMachine is.
svc::CallerID ScreenCaller();

// Whether the person at this screen may change the machine (proxy rules, Wi-Fi, servers,
// processes), by the rule the shell's commands follow: root or the machine's owner. With a
// login on the screen, the service host says so for that login, wherever the desktop runs
// (false without a service caller or when the host cannot answer). A desktop nobody logged
// in to may not: whoever sits at it logs in first, as at its terminal. A service call: run
// it off the window manager's lock (windows ask from their tasks).
bool MayChangeMachine();
// The status line of a change refused by MayChangeMachine, for the command or panel `what`:
// "<what>: permission denied: only root or the machine's owner may do this".
std::string NotRootOrOwner(std::string_view what);

// A byte count as text: "1023B", "1.5K", "2.0M", "3.1G" (one decimal from 1024 on).
std::string Bytes(int64_t n);
// `text` cut to at most n characters (code points): its first n − 1 and "…", or its first
// character alone when n is 1; empty when n ≤ 0; unchanged when it fits.
std::string Trunc(std::string_view text, int n);
// `text` cut to its first n characters without a mark (n below 0 counts as 0).
std::string TruncHard(std::string_view text, int n);

// The kernel release of uname; empty when the call fails.
std::string UnameRelease();
// The host's uptime from /proc/uptime as "%dh %dm %ds", or "%dm %ds" below one hour; empty
// when it cannot be read.
std::string Uptime();
// The value in kB of the /proc/meminfo line that begins with `key` ("MemTotal:"); 0 when
// absent or unreadable.
int64_t MeminfoKB(std::string_view key);
// "%d / %d MB used" of MemTotal − MemAvailable and MemTotal; empty when MemTotal is 0.
std::string Mem();
// The processor's model name from /proc/cpuinfo; empty when there is none.
std::string CPUModel();
// The first up, non-loopback interface with an IPv4 address, as "name address"; "no link"
// when there is none, "n/a" when the interfaces cannot be listed.
std::string PrimaryNet();

// The pure halves of the readers, over the texts they read.

// The release field of a utsname record, up to its first NUL (or the field's end).
std::string releaseOf(std::string_view field);
// Uptime's text of a /proc/uptime text.
std::string uptimeOf(std::string_view uptimeText);
// MeminfoKB's value of a /proc/meminfo text.
int64_t meminfoKBOf(std::string_view meminfoText, std::string_view key);
// Mem's text of a /proc/meminfo text.
std::string memOf(std::string_view meminfoText);
// CPUModel's text of a /proc/cpuinfo text.
std::string cpuModelOf(std::string_view cpuinfoText);

// PrimaryNet's text of an interface address list in the system's order.
std::string primaryNetOf(const std::vector<ifAddr>& list);

}  // namespace zelko::deskenv
