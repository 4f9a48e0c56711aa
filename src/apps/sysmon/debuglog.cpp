// The kernel log viewer: a live tail of the kernel log ring, re-read a little more often than
// once a second on a task of its own, split into time, level, subsystem and message columns.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "apps/sysmon/internal/debuglog.h"
#include "apps/sysmon/internal/diag.h"
#include "apps/sysmon/sysmon.h"
#include "base/fmt.h"
#include "core/kernel/call_numbers.h"
#include "core/kernel/kernel.h"
#include "core/svc/svchost/client.h"
#include "desktop/deskenv/deskenv.h"
#include "hid/input/keys.h"

namespace zelko::sysmon {

namespace internal {

namespace {

using namespace std::chrono_literals;

// The comparison in draw is strict: a draw exactly 610 ms after the last request asks for nothing,
// one at 611 ms does.
constexpr auto kRereadAfter = 610ms;
constexpr auto kIdleAfter = 3s;
// How long opening the window waits for its first read.
constexpr auto kFirstRead = 250ms;

constexpr wm::Color kWarn = deskenv::ColWarn;
constexpr wm::Color kError = deskenv::ColBad;
// INFO gets this colour, and so does any level word that levelColor does not know.
constexpr wm::Color kOtherLevel = deskenv::ColInfo;
constexpr wm::Color kQuietLevel = deskenv::ColTrace;

// The brackets make parseLogRow put the text, up to its first closing bracket, into the time
// column, which draw prints without cutting it to a width.
std::string errorLine(std::string_view text) {
    return "[error reading kernel log: " + std::string(text) + "]";
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Splits `rest` at its first blank after the first character: the word before goes to
// `word`, and `rest` keeps what follows without its leading blanks. False when there is none.
bool takeWord(std::string_view& rest, std::string& word) {
    // The search starts at index 1, so the first character belongs to the word whatever it is.
    // "INFO  ui  x" gives the word "INFO" and leaves "ui  x". Without a blank, both arguments stay
    // untouched, which parseLogRow relies on.
    const size_t sp = rest.size() > 1 ? rest.find(' ', 1) : std::string_view::npos;
    if (sp == std::string_view::npos) return false;
    word = std::string(rest.substr(0, sp));
    rest.remove_prefix(sp);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return true;
}

wm::Color levelColor(std::string_view level) {
    if (level == "WARN") return kWarn;
    if (level == "ERROR") return kError;
    if (level == "DEBUG" || level == "TRACE") return kQuietLevel;
    return kOtherLevel;
}

}  // namespace

// A kernel pointer takes precedence and is called directly; otherwise the log comes from svchost
// through the caller. Every failure comes back as ok = false with a bracketed line ready to be
// shown, so the viewer needs no error path of its own.
logRead readLog(kernel::Kernel* k, kernel::Handle root, svc::Caller* caller) {
    if (k != nullptr) {
        kernel::SyscallArgs args;
        args.U0 = kLogEntries;
        kernel::SyscallResult r = k->Syscall(root, kernel::kSysDebugRead, args);
        if (!r.Status.IsOK()) return logRead{false, errorLine(r.Status.Error())};
        return logRead{true, std::move(r.Str)};
    }
    if (caller == nullptr) return logRead{false, "[no kernel wired — run from pid1]"};
    svc::SvcHostClient client(*caller);
    auto text = client.KernelLog(kLogEntries);
    if (!text.ok()) {
        const base::Error& err = text.error();
        // A reply that arrived but is not one JSON string; refusals and failed calls keep
        // their own text.
        if (err.Code() == base::ErrorCode::Malformed && !err.Is(svc::Refused()))
            return logRead{false, errorLine("malformed response")};
        return logRead{false, errorLine(err.Message())};
    }
    return logRead{true, std::move(text).release_value()};
}

// "[   1.234] INFO  ui   launched Files" becomes time "1.234", level "INFO", subsystem "ui" and
// message "launched Files". A line that does not open with a bracket at its very first character,
// or has no closing one, is kept whole as the message.
logRow parseLogRow(std::string_view line) {
    logRow row;
    const size_t p = line.find(']');
    if (!line.starts_with('[') || p == std::string_view::npos) {
        row.message = std::string(line);
        return row;
    }
    row.time = std::string(trimBlanks(line.substr(1, p - 1)));
    std::string_view rest = trimBlanks(line.substr(p + 1));
    // The subsystem is looked for only once a level was found. A word with no blank after it stays
    // in the rest, so "[   2.000] WARN" yields an empty level and the message "WARN".
    if (takeWord(rest, row.level)) takeWord(rest, row.subsystem);
    row.message = std::string(rest);
    return row;
}

// Waits briefly for the first read so that a quick source fills the very first draw. If the wait
// runs out, the lines stay empty and a later draw picks the answer up.
logViewerApp::logViewerApp(std::function<logRead()> read, Clock now)
    : reader("sysmon-klog", std::move(read)), now_(std::move(now)) {
    fetch();
    if (reader.WaitIdle(kFirstRead)) absorb();
}

void logViewerApp::fetch() {
    // The time of asking is noted, not that of the answer, so a read that hangs is not asked for
    // again on each frame but at the usual interval.
    last = now_();
    reader.Ask();
}

void logViewerApp::absorb() {
    auto answer = reader.Last();
    // The sequence number lets each answer be applied once, though draw calls this on every frame.
    // No value means that no read has finished yet.
    if (answer.seq == applied_ || !answer.value) return;
    applied_ = answer.seq;
    answered = true;
    if (answer.value->ok) {
        setLines(answer.value->text);
    } else {
        // An error line touches neither the scroll nor the time of the last change.
        lines.assign(1, std::move(answer.value->text));
    }
}

void logViewerApp::setLines(std::string_view text) {
    while (text.ends_with('\n')) text.remove_suffix(1);
    std::vector<std::string> next;
    size_t start = 0;
    while (true) {
        const size_t nl = text.find('\n', start);
        // On the last line there is no newline, and npos as the length takes the rest of the text.
        // Empty text therefore gives one empty line, so the new list has at least one element.
        next.emplace_back(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    // Comparing the count and the last line is enough for a log that grows at its end: once the
    // count stops growing, a new entry still changes the last line. Equal counts mean that the old
    // list is not empty either, so its back() is valid.
    const bool changed =
        next.size() != lines.size() || (!next.empty() && next.back() != lines.back());
    if (changed) lastChange = now_();
    lines = std::move(next);
    // The scroll counts lines back from the tail; 50 with a new list of 3 lines becomes 3.
    scroll = std::min(scroll, static_cast<int>(lines.size()));
}

void logViewerApp::onKey(const input::Event& e) {
    // Value 0 is a release; presses and repeats both go on to scroll.
    if (e.Value == 0) return;
    if (e.Code == input::kKeyUp) {
        scroll++;
    } else if (e.Code == input::kKeyDown && scroll > 0) {
        scroll--;
    }
}

void logViewerApp::draw(wm::Canvas& c) {
    const base::MonoTime now = now_();
    // Asking comes before absorbing, and neither waits. An answer that is not ready yet is taken
    // by a later draw, so the tail advances only as the window is drawn.
    if (now - last > kRereadAfter) fetch();
    absorb();

    const int W = c.W, H = c.H;
    c.Fill(deskenv::ColBg);
    c.FillRect(0, 0, W, 24, deskenv::ColPanel);
    c.Text(8, 8, "ZelkoKernel / klog", deskenv::ColText, 1);
    const std::string count = base::Sprintf("%d lines", lines.size());
    // Characters are 8 pixels wide, so the count ends 78 pixels from the right edge, left of the
    // live mark: "501 lines" in a width of 618 starts at 618 - 72 - 78 = 468.
    c.Text(W - 8 * static_cast<int>(count.size()) - 78, 8, count, deskenv::ColMuted, 1);
    if (now - lastChange >= kIdleAfter) {
        c.FillRect(W - 52, 10, 6, 6, deskenv::ColLine);
        c.Text(W - 42, 8, "idle", deskenv::ColMuted, 1);
    } else {
        c.FillRect(W - 52, 10, 6, 6, deskenv::ColGood);
        c.Text(W - 42, 8, "LIVE", deskenv::ColGood, 1);
    }
    c.FillRect(0, 23, W, 1, deskenv::ColLine);

    const int n = static_cast<int>(lines.size());
    const int v = (H - 48) / 11;
    if (!answered) c.Text(8, 28, "…", deskenv::ColMuted, 1);
    // With 40 lines, room for 29 and a scroll of 5, the range is 6 to 35, end excluded. A scroll
    // of 40 or more makes both ends 0 and draws no row.
    const int from = std::max(0, n - scroll - v);
    const int to = std::max(0, n - scroll);
    for (int i = from; i < to; i++) {
        const int y = 28 + 11 * (i - from);
        const logRow row = parseLogRow(lines[static_cast<size_t>(i)]);
        if (row.time.empty() && row.level.empty()) {
            c.Text(8, y, deskenv::TruncHard(row.message, (W - 16) / 8), deskenv::ColMuted, 1);
            continue;
        }
        c.Text(8, y, row.time, deskenv::ColMuted, 1);
        c.Text(78, y, row.level, levelColor(row.level), 1);
        c.Text(124, y, deskenv::TruncHard(row.subsystem, 12), deskenv::ColAccent, 1);
        c.Text(226, y, deskenv::TruncHard(row.message, (W - 234) / 8), deskenv::ColText, 1);
    }

    if (scroll > 0 && n > 0) {
        const int t = std::max((H - 48) / 10, 8);
        // With 40 lines, scroll 5 and H 373, the thumb is 32 high and moves by 5/40 of 293,
        // rounded down to 36, so its top is at 60. The check on n above keeps the division from
        // meeting zero.
        const double at = std::floor(static_cast<double>(scroll) / n * (H - t - 48));
        c.FillRect(W - 4, 24 + static_cast<int>(at), 4, t, deskenv::ColAccent);
    }

    c.FillRect(0, H - 16, W, 16, deskenv::ColPanel);
    c.FillRect(0, H - 16, W, 1, deskenv::ColLine);
    c.Text(8, H - 12,
           scroll > 0 ? base::Sprintf("scrolled %d - Down to return to tail", scroll)
                      : std::string("arrows scroll - live tail at bottom"),
           deskenv::ColMuted, 1);
}

std::unique_ptr<wm::Window> newLogViewerWindow(std::shared_ptr<logViewerApp> app) {
    auto win = std::make_unique<wm::Window>();
    win->X = 30;
    win->Y = 30;
    win->W = 620;
    win->H = 400;
    win->Title = "Debug";
    win->Animated = true;
    win->Draw = [app](wm::Canvas& c) { app->draw(c); };
    win->OnKey = [app](const input::Event& e) { app->onKey(e); };
    return win;
}

}  // namespace internal

std::unique_ptr<wm::Window> NewLogViewer() {
    const internal::hostFacts host = internal::Host();
    // The kernel pointer and root handle are copied when the window opens, so a later change of
    // the host does not reach it, and the kernel must outlive the reads. The service caller is
    // fetched anew for each read and held until that read ends.
    auto read = [k = host.k, root = host.root]() {
        std::shared_ptr<svc::Caller> caller = deskenv::Svc();
        return internal::readLog(k, root, caller.get());
    };
    return internal::newLogViewerWindow(
        std::make_shared<internal::logViewerApp>(std::move(read), base::MonoNow));
}

}  // namespace zelko::sysmon
