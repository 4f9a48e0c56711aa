/*
 * Shows a folder list beside a text view. buildSource wires the window's callbacks to one shared
 * record, and a click or Enter reaches pick through the list's OnSelect. Picking a folder changes
 * cwd and relists at once, while picking a file starts a task whose text comes back through the
 * slot and enters the view at the next collect. Both listing and reading first pass
 * reachesStateDir, which decides from the path and the links along it.
 */
#include <algorithm>
#include <utility>
#include <vector>

#include "apps/devtools/devtools.h"
#include "apps/devtools/internal/source.h"
#include "base/file.h"
#include "core/svc/fshost/client.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/ui/ui.h"
#include "hid/input/keys.h"

namespace zelko::devtools {

namespace internal {

namespace {

// The name of the state directory wherever a file tree shows it: "/zelko-data/.zelko" on an
// installed machine, ".zelko" in the home folder otherwise.
constexpr std::string_view kStateDirName = ".zelko";
// Links followed before a path counts as leading into the state directory.
constexpr int kMaxLinks = 16;

// Empty pieces are dropped, so "/src//lib/" gives "src" and "lib", and "" or "/" gives nothing.
std::vector<std::string> elementsOf(std::string_view path) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) out.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Compares whole elements, so a name like ".zelkorc" does not match.
bool namesStateDir(std::string_view path) {
    for (const std::string& e : elementsOf(path))
        if (e == kStateDirName) return true;
    return false;
}

}  // namespace

// Follows one link per pass and starts again from the rewritten path, since a target may itself
// lead through links. With "/src/state" linking to "../zelko-data/.zelko", the path
// "/src/state/device_key.pem" becomes "/zelko-data/.zelko/device_key.pem", which the next pass
// refuses.
bool reachesStateDir(svc::Caller& caller, std::string_view path) {
    svc::FsClient fs(caller);
    std::string at = base::CleanPath(path);
    // The extra pass checks the path reached by the 16th link; only a 17th link runs the loop out
    // and returns true.
    for (int hop = 0; hop <= kMaxLinks; hop++) {
        // The path is also tested as given, because cleaning removes an element that is followed
        // by "..".
        if (namesStateDir(path) || namesStateDir(at)) return true;
        // The first element that is a symbolic link, replaced by its target.
        const std::vector<std::string> elems = elementsOf(at);
        std::string prefix;
        bool followed = false;
        for (size_t i = 0; i < elems.size() && !followed; i++) {
            // A relative target counts from the folder holding the link, so this is taken before
            // the link's own name joins the prefix.
            const std::string parent = prefix.empty() ? "/" : prefix;
            prefix += "/" + elems[i];
            // Only a link has a target; any other element fails the read.
            auto target = fs.Readlink(prefix);
            if (!target.ok() || target.value().empty()) continue;
            std::string next = target.value().starts_with("/")
                                   ? target.value()
                                   : base::JoinPath(parent, target.value());
            for (size_t j = i + 1; j < elems.size(); j++) next += "/" + elems[j];
            at = base::CleanPath(next);
            followed = true;
        }
        if (!followed) return false;
    }
    return true;
}

std::string fileText(svc::Caller& caller, const std::string& path) {
    if (reachesStateDir(caller, path)) {
        return "(cannot read: source: the system's state directory is not shown)";
    }
    // The file service reads whole files only, so the file is read and then cut.
    auto text = svc::FsClient(caller).ReadFile(path);
    if (!text.ok()) return "(cannot read: " + text.error().Message() + ")";
    std::string out = std::move(text).release_value();
    if (out.size() > kShownBytes) out.resize(kShownBytes);
    return out;
}

sourceApp::sourceApp() {
    list.RowH = 18;
}

sourceApp::~sourceApp() {
    base::Retire(std::move(task));
}

void sourceApp::reload() {
    std::vector<std::string> dirs, names;
    const auto caller = deskenv::Svc();
    // Without a service, or in a refused folder, both groups stay empty and the list is just "..".
    if (caller != nullptr && !reachesStateDir(*caller, cwd)) {
        auto entries = svc::FsClient(*caller).List(cwd);
        if (entries.ok()) {
            for (const svc::DirEntry& e : entries.value()) {
                if (e.IsDir) {
                    // pick tells a folder from a file by this slash alone.
                    dirs.push_back(e.Name + "/");
                } else {
                    names.push_back(e.Name);
                }
            }
        }
    }
    std::sort(dirs.begin(), dirs.end());
    std::sort(names.begin(), names.end());
    list.Items.assign(1, "..");
    list.Items.insert(list.Items.end(), dirs.begin(), dirs.end());
    list.Items.insert(list.Items.end(), names.begin(), names.end());
    list.Sel = 0;
    list.top = 0;
}

void sourceApp::pick(int i) {
    if (i < 0 || i >= static_cast<int>(list.Items.size())) return;
    // A copy, because reload replaces list.Items while the name is still in use.
    const std::string item = list.Items[static_cast<size_t>(i)];
    if (item == "..") {
        cwd = base::CleanPath(base::JoinPath(cwd, ".."));
        reload();
        return;
    }
    // Changing folder leaves the code view and any running load alone, so that load's text can
    // still appear afterwards.
    if (item.ends_with("/")) {
        cwd = base::CleanPath(base::JoinPath(cwd, item.substr(0, item.size() - 1)));
        reload();
        return;
    }
    startLoad(base::CleanPath(base::JoinPath(cwd, item)), item);
}

void sourceApp::startLoad(const std::string& path, const std::string& name) {
    std::shared_ptr<svc::Caller> caller = deskenv::Svc();
    if (caller == nullptr) {
        code.SetText("(cannot read: no file service)");
        return;
    }
    uint64_t seq = 0;
    {
        base::MutexLock lock(slot->mu);
        // Each load takes a new number. If file A gets 1 and file B gets 2, a late A finds 2 in
        // the slot and drops its text instead of covering B.
        seq = ++slot->seq;
        // A finished text not yet collected belongs to the previous file and would otherwise
        // replace the note set below.
        slot->done.reset();
    }
    // The task holds its own copies and the hand-off, nothing of the window.
    auto started =
        base::Task::Start("source-load", [slot = slot, caller, path, seq](base::CancelToken& stop) {
            std::string text = fileText(*caller, path);
            if (stop.IsCanceled()) return;
            base::MutexLock lock(slot->mu);
            if (slot->seq == seq) slot->done = std::move(text);
        });
    if (!started.ok()) {
        code.SetText("(cannot read: " + started.error().Message() + ")");
        return;
    }
    base::Retire(std::move(task));
    task = std::move(started).release_value();
    // The task may already be done here, but its text waits in the slot until a later collect, so
    // this note cannot overwrite it.
    code.SetText("loading " + name + "…");
}

void sourceApp::collect() {
    std::optional<std::string> text;
    {
        base::MutexLock lock(slot->mu);
        text = std::move(slot->done);
        // Moving from an optional leaves it engaged; without the reset needsRedraw would stay
        // true.
        slot->done.reset();
    }
    if (text) code.SetText(*text);
}

bool sourceApp::needsRedraw() const {
    base::MutexLock lock(slot->mu);
    return slot->done.has_value();
}

void sourceApp::waitLoaded() {
    task.Join();
    collect();
}

void sourceApp::draw(wm::Canvas& c) {
    // Collecting first puts a finished text into this very frame and turns needsRedraw false
    // again.
    collect();
    c.Fill(ui::BgColor);
    list.SetRect(0, 0, 210, c.H);
    list.Draw(c);
    c.FillRect(210, 0, 1, c.H, ui::DimColor);
    // The list takes columns 0 to 209 and the divider 210, leaving 469 of a 680 pixel canvas for
    // the text.
    code.SetRect(211, 0, c.W - 211, c.H);
    code.Draw(c);
}

void sourceApp::key(const input::Event& ev) {
    collect();
    // Only Value 1 acts; other events do no more than collect.
    if (ev.Value != 1) return;
    switch (ev.Code) {
        case input::kKeyEnter:
            list.Activate();
            break;
        case input::kKeyUp:
            list.Move(-1);
            break;
        case input::kKeyDown:
            list.Move(1);
            break;
        case input::kKeyLeft:
            code.Scroll(-3);
            break;
        case input::kKeyRight:
            code.Scroll(3);
            break;
        default:
            break;
    }
}

void sourceApp::click(int x, int y) {
    collect();
    list.Click(x, y);
}

builtSource buildSource() {
    builtSource b;
    b.app = std::make_shared<sourceApp>();
    // An owning pointer in the list's callback would form a cycle through the record and keep it
    // alive for good.
    sourceApp* raw = b.app.get();
    // The list belongs to the record, so the callback may use it without owning it.
    b.app->list.OnSelect = [raw](int i) { raw->pick(i); };
    b.app->reload();
    auto w = std::make_unique<wm::Window>();
    w->X = 70;
    w->Y = 44;
    w->W = 680;
    w->H = 470;
    w->Title = "Source";
    // Not an animation: the periodic check only lets a finished load be drawn without
    // waiting for the next key.
    w->Animated = true;
    // Each window callback holds a share of the record, so it lives on when the caller keeps only
    // the window, as NewSource does.
    std::shared_ptr<sourceApp> app = b.app;
    w->NeedsRedraw = [app] { return app->needsRedraw(); };
    w->Draw = [app](wm::Canvas& c) { app->draw(c); };
    w->OnKey = [app](const input::Event& ev) { app->key(ev); };
    w->OnClick = [app](int x, int y) { app->click(x, y); };
    b.window = std::move(w);
    return b;
}

}  // namespace internal

std::unique_ptr<wm::Window> NewSource() {
    return internal::buildSource().window;
}

}  // namespace zelko::devtools
