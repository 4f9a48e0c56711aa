#pragma once

// The full-screen text file browser: lists a directory of a two-operation file system,
// opens directories and previews files, driven by command lines.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "shell/linereader.h"

namespace zelko::shell {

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
    // The entries of directory `path` in any order; the error's text is shown as it stands.
    virtual base::Result<std::vector<Entry>> ReadDir(std::string_view path) = 0;
    virtual base::Result<std::string> ReadFile(std::string_view path) = 0;
};

class Browser {
  public:
    // Borrows all three: they must outlive Run.
    Browser(FS& fs, LineReader& scanner, base::Writer& out)
        : fs_(fs), scanner_(scanner), out_(out) {}

    // Lists `start` ("/" when empty) and reads command lines until "q", "quit" or the end of
    // the input: a number or an entry's name opens that entry (a directory is entered, a file
    // previewed), ".." goes up, an empty line redraws. Clears the screen when it returns.
    void Run(std::string_view start);

    const std::string& path() const { return path_; }

  private:
    void load(std::string path);
    void open(const std::string& word);
    void draw();
    void write(std::string_view text);

    FS& fs_;
    LineReader& scanner_;
    base::Writer& out_;
    std::string path_;
    std::vector<Entry> entries_;
    int64_t selected_ = -1;  // index into entries_, -1 for none
    std::string listErr_;    // why path_ could not be listed
    std::string err_;        // the last failure, shown once
    std::string preview_;    // the previewed file's text, shown once
    bool running_ = false;
};

}  // namespace zelko::shell
