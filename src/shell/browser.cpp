/*
 * Runs a text browser as a loop that draws a screen, reads a line and acts on it, until q, quit or
 * the end of input. load() sets path_ and the sorted entries_, and open() turns a typed word into
 * a move or a preview. Results reach the screen through members: open() leaves err_ or preview_
 * for the next draw(), which clears them, while listErr_ stays until the next load().
 */
#include "shell/browser.h"

#include <algorithm>
#include <utility>

#include "base/fmt.h"
#include "base/strconv.h"
#include "core/svc/paths.h"

namespace zelko::shell {

namespace {

constexpr std::string_view kClear = "\x1b[H\x1b[2J";
constexpr size_t kPreviewLines = 20;

// The first kPreviewLines lines of `text`, each ending in a newline.
std::string previewOf(std::string_view text) {
    std::string out;
    size_t lines = 0;
    while (!text.empty() && lines < kPreviewLines) {
        const size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        out.append(line);
        out += '\n';
        ++lines;
        // The last line may lack a newline. Stopping here matters because npos + 1 wraps to 0,
        // which would remove nothing and append the same line again.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    if (!text.empty() && lines == kPreviewLines) out += "...\n";
    return out;
}

}  // namespace

void Browser::Run(std::string_view start) {
    running_ = true;
    load(svc::cleanPath(start.empty() ? std::string_view("/") : start));
    while (running_) {
        draw();
        auto line = scanner_.ReadLine();
        if (!line) break;
        std::string_view word = *line;
        // For a line of blanks npos is cut down to the size, so word becomes empty and the screen
        // is just drawn again.
        word.remove_prefix(std::min(word.find_first_not_of(" \t"), word.size()));
        word.remove_suffix(word.size() - (word.find_last_not_of(" \t") + 1));
        if (word == "q" || word == "quit") break;
        if (!word.empty()) open(std::string(word));
    }
    running_ = false;
    write(kClear);
}

void Browser::load(std::string path) {
    path_ = std::move(path);
    selected_ = -1;
    auto listed = fs_.ReadDir(path_);
    if (!listed.ok()) {
        // Drops the previous directory's entries, so their numbers and names cannot be opened
        // under the new path_.
        entries_.clear();
        listErr_ = listed.error().Message();
        return;
    }
    listErr_.clear();
    entries_ = std::move(listed).release_value();
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        if (a.IsDir != b.IsDir) return a.IsDir;
        return a.Name < b.Name;
    });
}

void Browser::open(const std::string& word) {
    if (word == "..") {
        load(svc::pathDir(path_));
        return;
    }
    int64_t index = -1;
    // A number wins over a name, so a file called "2" is reached by its position. Typing 0 gives
    // -1, which the range check below refuses.
    if (auto n = base::strconv::ParseInt(word, 10); n.ok()) {
        index = n.value() - 1;
    } else {
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& e) { return e.Name == word; });
        if (it != entries_.end()) index = it - entries_.begin();
    }
    if (index < 0 || index >= static_cast<int64_t>(entries_.size())) {
        err_ = "no such entry: " + word;
        return;
    }
    // This refers into entries_, which load() replaces, so target is built beforehand and the
    // directory branch returns at once.
    const Entry& entry = entries_[static_cast<size_t>(index)];
    const std::string target = svc::cleanPath(path_ + "/" + entry.Name);
    if (entry.IsDir) {
        load(target);
        return;
    }
    // Marks the row even if the read fails, and the mark stays on later screens until load()
    // resets it.
    selected_ = index;
    auto text = fs_.ReadFile(target);
    preview_ = "--- " + entry.Name + " ---\n";
    preview_ +=
        text.ok() ? previewOf(text.value()) : "(cannot read: " + text.error().Message() + ")\n";
}

void Browser::draw() {
    std::string screen(kClear);
    screen += "Browse: " + path_ + "\n\n";
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        screen += static_cast<int64_t>(i) == selected_ ? "> " : "  ";
        if (e.IsDir)
            screen += base::Sprintf("%3d  %s/\n", i + 1, e.Name);
        else
            screen += base::Sprintf("%3d  %-30s %d\n", i + 1, e.Name, e.Size);
    }
    if (!listErr_.empty())
        screen += listErr_ + "\n";
    else if (entries_.empty())
        screen += "  (empty)\n";
    if (!err_.empty()) screen += "\n" + err_ + "\n";
    if (!preview_.empty()) screen += "\n" + preview_;
    screen += "\n[number or name] open  [..] up  [q] quit\nbrowse> ";
    err_.clear();
    preview_.clear();
    write(screen);
}

void Browser::write(std::string_view text) {
    (void)out_.Write(text);  // a closed terminal ends nothing here; the input's end does
}

}  // namespace zelko::shell
