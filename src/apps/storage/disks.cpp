// The Disks window: the device list, the verify report, drawing, keys and clicks.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "apps/storage/diskapp.h"
#include "apps/storage/internal/disks.h"
#include "base/fmt.h"
#include "base/utf8.h"
#include "desktop/deskenv/deskenv.h"
#include "hid/input/keys.h"
#include "storage/diskpart/gpt.h"

namespace zelko::diskapp {

namespace internal {

namespace {

constexpr uint64_t kKiB = uint64_t{1} << 10;
constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kTiB = uint64_t{1} << 40;

// Drawn from W − 96, a bar 88 wide leaves 8 free at the right edge.
constexpr int kBarW = 88;
constexpr int kBarH = 6;

// The plain tone leaves the switch and takes the title colour.
Color toneColor(tone t) {
    switch (t) {
        case tone::good:
            return kGood;
        case tone::bad:
            return kDamaged;
        case tone::dim:
            return kDim;
        case tone::plain:
            break;
    }
    return kTitle;
}

bool contains(std::string_view s, std::string_view word) {
    return s.find(word) != std::string_view::npos;
}

// Returns a view into the given text, valid only as long as that text is.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// "/dev/sda" gives "sda"; a path without a slash comes back whole.
std::string baseName(std::string_view path) {
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A detail or report line cut to the canvas: (W − 12)/6 characters.
std::string cutToWidth(std::string_view text, int w) {
    // At the window's width of 620 this is 608/6, so 101 characters.
    return deskenv::Trunc(text, (w - 12) / 6);
}

// Whether a check target is the one of partition `number` of the disk named `disk`: its name
// is "<disk> partition <number>", maybe followed by " (<partition name>)".
bool isTargetOf(std::string_view target, std::string_view disk, int number) {
    std::string head = base::Sprintf("%s partition %d", disk, number);
    if (target.substr(0, head.size()) != head) return false;
    std::string_view rest = target.substr(head.size());
    // What follows the number must be checked too: for partition 1 of sda, the target "sda
    // partition 12" has the same head but leaves "2", and is refused.
    return rest.empty() || rest.substr(0, 2) == " (";
}

}  // namespace

// The app reaches the block devices only through these two functions, so another backend can be
// put in their place.
backend machineBackend() {
    backend be;
    be.list = [] { return blockdev::List(); };
    be.check = [](const std::string& path) { return blockdev::Check(path); };
    return be;
}

// Sizes in T and G keep one decimal; M, K and B are whole and cut down. 1536 MiB gives "1.5G",
// 2047 KiB gives "1M".
std::string diskHuman(uint64_t bytes) {
    if (bytes >= kTiB) return base::Sprintf("%.1fT", static_cast<double>(bytes) / kTiB);
    if (bytes >= kGiB) return base::Sprintf("%.1fG", static_cast<double>(bytes) / kGiB);
    if (bytes >= kMiB) return base::Sprintf("%dM", bytes / kMiB);
    // Tested before the division below, which would turn 512 bytes into "0K".
    if (bytes < kKiB) return base::Sprintf("%dB", bytes);
    return base::Sprintf("%dK", bytes / kKiB);
}

// Bad words are looked for first, so a line with both "clean" and "DAMAGED" is bad. Words count
// anywhere in the line; where the tone must not depend on them, verifyLines sets it itself.
tone lineTone(std::string_view line) {
    if (contains(line, "\u2717") || contains(line, "DAMAGED") || contains(line, "PROBLEM"))
        return tone::bad;
    if (contains(line, "clean") || contains(line, "healthy")) return tone::good;
    // The en dash takes three bytes in UTF-8, hence the 3.
    if (trimBlanks(line).substr(0, 3) == "\u2013") return tone::dim;
    return tone::plain;
}

// Runs the check and turns its result into lines: the path, the partition table, each target's
// report, then one verdict. It takes no lock and may read the disk for long, so callers must not
// hold the app's mu. An onlyPart of 0 keeps every target.
std::vector<reportLine> verifyLines(const backend& be, const std::string& path, int onlyPart) {
    std::vector<reportLine> out;
    auto add = [&out](std::string text) {
        tone t = lineTone(text);
        out.push_back({std::move(text), t});
    };
    auto checked = be.check(path);
    if (!checked.ok()) {
        // The one line says the verify failed, whatever words the error holds.
        out.push_back({path + ": " + checked.error().Message(), tone::bad});
        return out;
    }
    const blockdev::CheckResult& res = *checked;
    add(path);
    size_t problems = 0;
    if (!res.Table) {
        add("no partition table");
    } else if (res.Table->Healthy()) {
        add(base::Sprintf("GPT: healthy \u00b7 %d partition(s) \u00b7 disk %s",
                          res.Table->Parts.size(), diskpart::FormatGUID(res.Table->DiskGUID)));
    } else {
        add("GPT: DAMAGED \u2014 " + blockdev::TableProblem(*res.Table));
        // A damaged table counts as a problem even when onlyPart limits the report to one
        // partition.
        problems++;
    }
    const std::string disk = baseName(path);
    size_t unchecked = 0;
    size_t skipped = 0;
    for (const blockdev::CheckTarget& t : res.Targets) {
        if (onlyPart > 0 && !isTargetOf(t.Name, disk, onlyPart)) continue;
        if (t.Err) {
            // A volume that could not be checked is no success, whatever its error says.
            out.push_back({t.Name + ": " + t.Err->Message(), tone::bad});
            // Counted apart from problems: nothing was found wrong, but the verdict must not say
            // clean.
            unchecked++;
            continue;
        }
        add("");
        add(t.Name + " \u2014 " + t.FSType);
        std::string text = t.Report.String();
        // Without this, a report that ends in a newline would add an empty last line.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        size_t start = 0;
        // With `<=`, an empty report still gives one empty line. For "a\nb", of size 3, start goes
        // 0, 2, 4: two lines, then the loop ends.
        while (start <= text.size()) {
            size_t nl = text.find('\n', start);
            if (nl == std::string::npos) nl = text.size();
            add(text.substr(start, nl - start));
            start = nl + 1;
        }
        problems += t.Report.Errors.size();
        skipped += t.Report.Skipped.size();
    }
    add("");
    // Problems outrank volumes that could not be checked, and those outrank clean. With one error
    // and two unchecked volumes, the verdict tells only of the error.
    if (problems > 0) {
        add(base::Sprintf("verdict: %d PROBLEM(S) found \u2014 nothing was repaired", problems));
    } else if (unchecked > 0) {
        out.push_back(
            {base::Sprintf("verdict: no problems found, but %d volume(s) could not be checked",
                           unchecked),
             tone::plain});
    } else {
        // Clean says nothing was found, not that everything was looked at: the checkers'
        // "not checked" lines are counted in.
        std::string text = "verdict: clean \u2014 no problems found";
        if (skipped > 0) text += base::Sprintf(" \u00b7 %d check(s) not run", skipped);
        out.push_back({std::move(text), tone::good});
    }
    return out;
}

// The path and the first LBA are given for every partition; the type and the identifiers only
// where they are known.
std::string diskDetail(const blockdev::Part& part) {
    std::vector<std::string> bits{part.Path};
    if (!part.TypeName.empty()) bits.push_back(part.TypeName);
    if (!part.FS.UUID.empty()) bits.push_back("UUID " + part.FS.UUID);
    if (!part.PartUUID.empty()) bits.push_back("PARTUUID " + part.PartUUID);
    bits.push_back(base::Sprintf("LBA %d", part.StartLBA));
    std::string out;
    for (const std::string& b : bits) {
        if (!out.empty()) out += " \u00b7 ";
        out += b;
    }
    return out;
}

std::string diskDetail(const blockdev::Device& dev) {
    std::string out = dev.Path;
    if (!dev.DiskGUID.empty()) out += "  disk " + dev.DiskGUID;
    // A disk without a partition table has no GPT to be damaged, so its GPTHealthy is not looked
    // at.
    if (!dev.PartTable.empty() && !dev.GPTHealthy) out += "  ! " + dev.GPTProblem;
    return out;
}

std::string deviceRowText(const blockdev::Device& dev) {
    // An image is called an image even if it is also marked removable.
    std::string_view kind = dev.Image ? "image" : dev.Removable ? "usb" : "disk";
    std::string desc = dev.Model;
    if (!dev.PartTable.empty()) {
        desc += " \u00b7 " + dev.PartTable;
        if (!dev.GPTHealthy) desc += " DAMAGED";
    }
    return base::Sprintf("%-12s %8s  %-5s %s", dev.Name, diskHuman(dev.Bytes()), kind, desc);
}

std::string partRowText(const blockdev::Part& part, bool last) {
    // The file system's own label goes before the one in the partition table.
    std::string label = part.FS.Label.empty() ? part.Label : part.FS.Label;
    // A label over 10 characters becomes 9 and an ellipsis, which fits the column of 10.
    // Characters are counted, not bytes.
    if (base::utf8::RuneCount(label) > 10) label = deskenv::TruncHard(label, 9) + "\u2026";
    std::string where;
    if (!part.InitErr.empty()) {
        where = part.InitErr;
    } else if (part.Mount) {
        where = part.Mount->Point;
        if (part.Mount->ReadOnly()) where += " (ro)";
    } else {
        where = "not mounted";
    }
    std::string fsType = part.FS.Type.empty() ? "\u2014" : part.FS.Type;
    // The last partition gets the corner, the others the branch, so the rows read as a tree below
    // their disk.
    return " " + base::Sprintf("%s%-10s %8s  %-6s %-10s %s", last ? "\u2514" : "\u251c", part.Name,
                               diskHuman(part.Bytes()), fsType, label, where);
}

// Prefers the measured usage; otherwise works from the size and free count found in the file
// system itself. With a zero size or a negative free count there is no figure, and the row gets no
// bar.
std::optional<uint64_t> partUsagePct(const blockdev::Part& part) {
    if (part.Usage) return part.Usage->UsedPct();
    if (part.FS.Size != 0 && part.FS.Free >= 0) {
        blockdev::Usage u;
        u.Size = part.FS.Size;
        u.Avail = static_cast<uint64_t>(part.FS.Free);
        // A free count above the size is a damaged superblock's; it reads as nothing used.
        u.Used = u.Size > u.Avail ? u.Size - u.Avail : 0;
        return u.UsedPct();
    }
    return std::nullopt;
}

// 90 and above is red-flagged as damage is, 75 to 89 takes the disk colour, and the rest is good.
Color usageColor(uint64_t pct) {
    if (pct >= 90) return kDamaged;
    if (pct >= 75) return kDisk;
    return kGood;
}

void drawUsageBar(wm::Canvas& c, int x, int y, int w, int h, uint64_t percent) {
    c.FillRect(x, y, w, h, kBarBack);
    uint64_t pct = std::min<uint64_t>(percent, 100);
    // At a width of 88, 50 percent fills 44 and 1 percent rounds down to nothing. A negative width
    // becomes 0 before the conversion to unsigned, which would make it huge.
    int fill = static_cast<int>(static_cast<uint64_t>(std::max(w, 0)) * pct / 100);
    if (fill > 0) c.FillRect(x, y, fill, h, usageColor(pct));
}

// ---- the record ----

void disksApp::scanStarted() {
    base::MutexLock lock(mu);
    // A count and not a flag: refreshes can overlap, and the first to end must not hide that
    // another still runs.
    scans++;
    dirty = true;
}

// Reads the devices without the lock, so drawing and keys go on meanwhile, then replaces the list
// and its rows under one lock so that they always match. When scans overlap, the last to finish
// sets the list.
void disksApp::scan() {
    auto listedDevs = be.list();
    base::MutexLock lock(mu);
    if (!listedDevs.ok()) {
        err = listedDevs.error().Message();
        msg.clear();
        // A failed listing empties the list as well, so no old devices stand beside the error.
        devs.clear();
    } else {
        err.clear();
        devs = std::move(listedDevs).release_value();
        // A verify in progress keeps its line; the list's own message otherwise.
        if (!busy) msg = devs.empty() ? std::string(kNoDisks) : std::string();
    }
    rows.clear();
    // One row for each disk, followed by its partitions, in the order draw walks them: a disk with
    // two partitions and then a bare disk make rows 0 to 3.
    for (size_t d = 0; d < devs.size(); d++) {
        rows.push_back({static_cast<int>(d), -1, false});
        for (size_t p = 0; p < devs[d].Parts.size(); p++)
            rows.push_back({static_cast<int>(d), static_cast<int>(p), true});
    }
    const int n = static_cast<int>(rows.size());
    // The selection is kept by position, not by device. With 4 rows left, a selection of 5 becomes
    // 3; with none, n − 1 is −1 and the next line makes it 0.
    if (sel >= n) sel = n - 1;
    if (sel < 0) sel = 0;
    // Pairs with scanStarted; the test keeps the count from going below zero if scan is called
    // without it.
    if (scans > 0) scans--;
    listed = true;
    dirty = true;
}

// Tests and sets busy under one lock, so two quick presses cannot both start a verify. The target
// is a copy, because a scan may replace the devices while the verify runs. Whoever gets a target
// must end with finishVerify or verifyNotStarted, which clear busy.
std::optional<verifyTarget> disksApp::beginVerify() {
    base::MutexLock lock(mu);
    if (busy) return std::nullopt;
    if (sel < 0 || sel >= static_cast<int>(rows.size())) return std::nullopt;
    const diskRow& row = rows[static_cast<size_t>(sel)];
    if (row.dev < 0 || row.dev >= static_cast<int>(devs.size())) return std::nullopt;
    const blockdev::Device& dev = devs[static_cast<size_t>(row.dev)];
    verifyTarget t{dev.Path, dev.Name, 0};
    if (row.isPart && row.part >= 0 && row.part < static_cast<int>(dev.Parts.size())) {
        const blockdev::Part& part = dev.Parts[static_cast<size_t>(row.part)];
        t.name = part.Name;
        t.path = part.Path;
        // A partition of an image shares the image's path: check the image, keep its target.
        if (part.Path == dev.Path && !dev.PartTable.empty() && part.Number > 0)
            t.onlyPart = part.Number;
    }
    busy = true;
    msg = "verifying " + t.name + " \u2014 reading, never writing";
    dirty = true;
    return t;
}

void disksApp::finishVerify(const verifyTarget& t) {
    // Done before the lock is taken: the check may take long, and the window must stay able to
    // draw.
    std::vector<reportLine> lines = verifyLines(be, t.path, t.onlyPart);
    base::MutexLock lock(mu);
    busy = false;
    report = std::move(lines);
    reportTitle = "verify " + t.name;
    // The new report opens at its first line, replacing one that may still be open.
    reportTop = 0;
    msg.clear();
    dirty = true;
}

// Clears busy for a verify whose task never ran; otherwise beginVerify would refuse every later
// one.
void disksApp::verifyNotStarted(const std::string& why) {
    base::MutexLock lock(mu);
    busy = false;
    msg = "cannot start the verify: " + why;
    dirty = true;
}

// Reads and clears the flag under one lock, so a change made just after it sets the flag again and
// is drawn next time.
bool disksApp::takeDirty() {
    base::MutexLock lock(mu);
    bool was = dirty;
    dirty = false;
    return was;
}

// Scrolls the report if one is open, otherwise moves the selection. Both stop at the ends, and an
// empty list stays at 0. A report can scroll until its last line is at the top.
void disksApp::move(int delta) {
    base::MutexLock lock(mu);
    if (report) {
        const int last = std::max(static_cast<int>(report->size()) - 1, 0);
        reportTop = std::clamp(reportTop + delta, 0, last);
    } else {
        const int last = std::max(static_cast<int>(rows.size()) - 1, 0);
        sel = std::clamp(sel + delta, 0, last);
    }
    dirty = true;
}

void disksApp::selectRow(int row) {
    base::MutexLock lock(mu);
    // While a report covers the list, a click must not change the selection hidden below it.
    if (report || row < 0 || row >= static_cast<int>(rows.size())) return;
    sel = row;
    dirty = true;
}

bool disksApp::reportOpen() {
    base::MutexLock lock(mu);
    return report.has_value();
}

void disksApp::closeReport() {
    base::MutexLock lock(mu);
    if (!report) return;
    report.reset();
    reportTitle.clear();
    reportTop = 0;
    dirty = true;
}

// Handles moving and closing itself, but hands scan and verify back as an action, because they
// need the task set, which the caller holds.
action disksApp::key(const input::Event& ev) {
    // Only releases are dropped: auto-repeat passes, so a held arrow key keeps moving.
    if (ev.Value == 0) return action::none;
    switch (ev.Code) {
        case input::kKeyEsc:
            closeReport();
            return action::none;
        case input::kKeyUp:
            move(-1);
            return action::none;
        case input::kKeyDown:
            move(1);
            return action::none;
        default:
            break;
    }
    auto [ch, ok] = input::Rune(ev.Code, false);
    if (!ok) return action::none;
    if (ch == U'r' || ch == U'R') return action::scan;
    if (ch == U'v' || ch == U'V') return action::verify;
    return action::none;
}

void disksApp::click(int /*x*/, int y) {
    if (y < kListTop) return;
    const int row = (y - kListTop) / kRowH;
    {
        // Locked in its own block because selectRow takes mu again.
        base::MutexLock lock(mu);
        // Only rows the last draw showed can be under the pointer.
        if (drawnH > 0 && kListTop + (row + 1) * kRowH > drawnH - 32) return;
    }
    selectRow(row);
}

// Copies the state under the lock and draws from the copy, so a scan or verify that ends meanwhile
// is not held up and cannot change the list halfway through a picture.
void disksApp::draw(wm::Canvas& c) {
    std::vector<blockdev::Device> d;
    int s = 0;
    std::string m, e, title;
    std::optional<std::vector<reportLine>> rep;
    int top = 0;
    bool working = false;
    bool haveList = false;
    {
        base::MutexLock lock(mu);
        d = devs;
        s = sel;
        m = msg;
        e = err;
        rep = report;
        title = reportTitle;
        top = reportTop;
        working = busy || scans > 0;
        haveList = listed;
        // Kept for click, which uses it to tell which rows were visible.
        drawnH = c.H;
    }
    const int W = c.W, H = c.H;
    c.Fill(kBackground);
    c.FillRect(0, 0, W, kListTop, kBand);
    c.Text(10, 6, "Disks", kTitle, 2);

    if (rep) {
        c.Text(10, 28, title + "   \u2191/\u2193 scroll \u00b7 Esc back", kDim, 1);
        const int n = static_cast<int>(rep->size());
        int y = kListTop;
        // Starts at the scroll position and stops before the 16 high footer.
        for (int i = top; i < n && y + kRowH <= H - 16; i++, y += kRowH) {
            const reportLine& line = (*rep)[static_cast<size_t>(i)];
            c.Text(6, y + 3, cutToWidth(line.text, W), toneColor(line.tone), 1);
        }
        if (n > 0) {
            c.FillRect(0, H - 16, W, 16, kBand);
            // The minimum keeps the range from running past the end when fewer lines remain than
            // fit.
            const int last = std::min(n, top + (H - 60) / kRowH);
            c.Text(6, H - 13, base::Sprintf("line %d\u2013%d of %d", top + 1, last, n), kDim, 1);
        }
        return;
    }

    uint64_t total = 0;
    for (const blockdev::Device& dev : d) {
        uint64_t b = dev.Bytes();
        // Stops at the largest value instead of wrapping round to a small total.
        total = b > UINT64_MAX - total ? UINT64_MAX : total + b;
    }
    std::string summary = base::Sprintf("%d disk(s) \u00b7 %s total", d.size(), diskHuman(total));
    if (working) summary += " \u00b7 working\u2026";
    summary += "   \u2191/\u2193 select \u00b7 V verify \u00b7 R refresh";
    c.Text(10, 28, summary, kDim, 1);

    std::string detail;
    int index = 0;
    int y = kListTop;
    for (const blockdev::Device& dev : d) {
        const bool damaged = !dev.PartTable.empty() && !dev.GPTHealthy;
        // Taken before the test for space, so a selected row too far down to be drawn still has
        // its details shown.
        if (index == s) detail = diskDetail(dev);
        if (y + kRowH <= H - 32) {
            if (index == s) c.FillRect(0, y, W, kRowH, kSelected);
            c.Text(6, y + 3, deviceRowText(dev), damaged ? kDamaged : kDisk, 1);
        }
        index++;
        y += kRowH;
        // The row number and y advance in the loop header, so a row skipped by `continue` still
        // counts and the numbers keep matching `rows`.
        for (size_t p = 0; p < dev.Parts.size(); p++, index++, y += kRowH) {
            const blockdev::Part& part = dev.Parts[p];
            if (index == s) detail = diskDetail(part);
            if (y + kRowH > H - 32) continue;
            if (index == s) c.FillRect(0, y, W, kRowH, kSelected);
            c.Text(6, y + 3, partRowText(part, p + 1 == dev.Parts.size()),
                   part.Mount ? kGood : kTitle, 1);
            if (auto pct = partUsagePct(part)) drawUsageBar(c, W - 96, y + 4, kBarW, kBarH, *pct);
        }
    }

    c.FillRect(0, H - 32, W, 32, kBand);
    // One line for four uses: an error goes first, then a message such as a running verify's, then
    // the note that the first listing is not in yet, and last the selected row's details.
    if (!e.empty()) {
        c.Text(6, H - 28, "cannot read this machine's disks: " + e, kDamaged, 1);
    } else if (!m.empty()) {
        c.Text(6, H - 28, m, kDim, 1);
    } else if (!haveList) {
        c.Text(6, H - 28, std::string(kListing), kDim, 1);
    } else {
        c.Text(6, H - 28, cutToWidth(detail, W), kDim, 1);
    }
    c.Text(6, H - 14, std::string(kReadOnlyNote), kDim, 1);
}

// ---- tasks ----

taskSet::~taskSet() {
    // Does not join here, so closing the window need not wait for a long verify. The tasks hold
    // their own share of the app, which therefore lives until they end.
    base::MutexLock lock(mu_);
    base::Retire(std::move(tasks_));
}

// The body gets no cancel token, so once started it runs to its end. If the task cannot start, the
// set stays as it was and the error is returned.
base::Result<void> taskSet::start(std::string name, std::function<void()> body) {
    auto started = base::Task::Start(std::move(name),
                                     [body = std::move(body)](base::CancelToken&) { body(); });
    if (!started.ok()) return std::move(started).error();
    base::MutexLock lock(mu_);
    // Finished tasks are joined at once: they have nothing left to run.
    std::erase_if(tasks_, [](base::Task& t) {
        if (!t.Done()) return false;
        t.Join();
        return true;
    });
    tasks_.push_back(std::move(started).release_value());
    return {};
}

void taskSet::joinAll() {
    std::vector<base::Task> taken;
    {
        base::MutexLock lock(mu_);
        // Taken out under the lock but joined outside it, so start is not blocked meanwhile. A
        // task started after this point is not waited for.
        taken = std::move(tasks_);
        tasks_.clear();
    }
    for (base::Task& t : taken) t.Join();
}

void startScan(const std::shared_ptr<disksApp>& app, taskSet& tasks) {
    // Must come before the start: the task may finish at once, and its scan takes the count down
    // again.
    app->scanStarted();
    auto started = tasks.start("disks-scan", [app] { app->scan(); });
    if (started.ok()) return;
    base::MutexLock lock(app->mu);
    // No scan will run to lower the count, so it is done here; otherwise the window would say
    // "working…" for good.
    if (app->scans > 0) app->scans--;
    app->err = "cannot start the listing: " + started.error().Message();
    app->dirty = true;
}

void startVerify(const std::shared_ptr<disksApp>& app, taskSet& tasks) {
    std::optional<verifyTarget> t = app->beginVerify();
    // No target means a verify is already running or no row is selected; the key then does
    // nothing.
    if (!t) return;
    auto started = tasks.start("disks-verify", [app, t = *t] { app->finishVerify(t); });
    if (!started.ok()) app->verifyNotStarted(started.error().Message());
}

builtDisks buildDisks(backend be) {
    builtDisks b;
    b.app = std::make_shared<disksApp>(std::move(be));
    b.tasks = std::make_shared<taskSet>();
    // Started before the window is built, so the first draw may already have the list; until then
    // it shows the listing note.
    startScan(b.app, *b.tasks);
    auto w = std::make_unique<wm::Window>();
    w->X = 90;
    w->Y = 60;
    w->W = 620;
    w->H = 420;
    w->Title = "Disks";
    w->Animated = true;
    w->Buffered = true;
    std::shared_ptr<disksApp> app = b.app;
    std::shared_ptr<taskSet> tasks = b.tasks;
    w->Draw = [app](wm::Canvas& c) { app->draw(c); };
    // Asking clears the flag, so each call that returns true must lead to a draw.
    w->NeedsRedraw = [app] { return app->takeDirty(); };
    w->OnRefresh = [app, tasks] { startScan(app, *tasks); };
    // Escape is wanted only while a report is open, to go back to the list.
    w->WantsEscape = [app] { return app->reportOpen(); };
    w->OnKey = [app, tasks](const input::Event& ev) {
        switch (app->key(ev)) {
            case action::scan:
                startScan(app, *tasks);
                break;
            case action::verify:
                startVerify(app, *tasks);
                break;
            case action::none:
                break;
        }
    };
    w->OnClick = [app](int x, int y) { app->click(x, y); };
    b.window = std::move(w);
    return b;
}

}  // namespace internal

std::unique_ptr<wm::Window> New() {
    // Keeps just the window. The app and the task set live on in its handlers, and when those go
    // the set's destructor retires the tasks still running.
    return internal::buildDisks(internal::machineBackend()).window;
}

}  // namespace zelko::diskapp
