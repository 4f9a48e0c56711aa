#pragma once

// The full-screen "code browser": lists one directory of a read-only file system at a time,
// moves a selection marker, enters directories and previews files with line numbers and
// syntax colouring, driven by whole command lines.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/linereader.h"

namespace zelko::browser {

// One directory entry as the browser shows it.
struct Entry {
    std::string Name;
    bool IsDir = false;
    int64_t Size = 0;
    bool operator==(const Entry&) const = default;
};

// What the browser reads through: it can list and read, never change.
class FS {
  public:
    virtual ~FS() = default;
    // The entries of absolute directory `path` in any order; the error's text is shown.
    virtual base::Result<std::vector<Entry>> ReadDir(std::string_view path) = 0;
    // The whole text of absolute file `path`.
    virtual base::Result<std::string> ReadFile(std::string_view path) = 0;
};

class Browser {
  public:
    // Borrows all three: they must outlive Run. The browser never closes `input`.
    Browser(FS& files, base::LineReader& input, base::Writer& out)
        : files_(files), input_(input), out_(out) {}

    // Browses from absolute directory `start` ("/" when empty) until "q", "quit" or the end
    // of the input; clears the screen when it returns. Names, paths, error texts and file
    // contents reach the terminal only through Printable.
    void Run(std::string_view start);

    // The directory shown.
    const std::string& path() const { return dir_; }

  private:
    void load();
    void clampSel();
    void handle(std::string_view line);
    void open(int64_t index);
    void preview(const std::string& path);
    void render();
    void write(std::string_view text);

    FS& files_;
    base::LineReader& input_;
    base::Writer& out_;
    std::string dir_;
    std::vector<Entry> entries_;
    int64_t sel_ = 0;      // index into entries_; -1 only after "G" in an empty listing
    std::string errText_;  // why dir_ could not be listed; empty when it was
    bool running_ = false;
};

// `text` made safe to write to a terminal: C0 controls other than tab become caret forms
// ("^[" for ESC, "^@" for NUL), DEL becomes "^?", and C1 controls and invalid UTF-8 bytes
// become U+FFFD. Everything else is kept byte for byte.
std::string Printable(std::string_view text);

// One line with SGR colours around comments (90), numbers (92), quoted strings (93) and the
// scripting language's keywords (94), each run closed by "\33[0m"; visible text unchanged.
std::string Highlight(std::string_view line);

}  // namespace zelko::browser
