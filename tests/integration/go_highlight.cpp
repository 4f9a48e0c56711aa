// Compares the Go highlighter's token boundaries with those Go's own scanner printed
// (go_scan_lines.go, on standard input) over real Go files, and checks that stripping the
// colours of either highlighter gives back each line.

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/editor/highlight.h"
#include "platform/editor/highlight_testing.h"

namespace {

using zelko::editor::GoToken;
using zelko::editor::TokenClass;

// These letters are half of the comparison: they must be the ones used in the expected rows, or
// every token of that class counts as different.
char classLetter(TokenClass c) {
    switch (c) {
        case TokenClass::Comment:
            return 'c';
        case TokenClass::Number:
            return 'n';
        case TokenClass::String:
            return 's';
        case TokenClass::Keyword:
            return 'k';
        case TokenClass::Plain:
            break;
    }
    return 'p';
}

// Writes tokens as begin-end:letter with single spaces between: a keyword at 0 to 4 and plain text
// at 5 to 9 give "0-4:k 5-9:p". main compares this text as a whole, so order and spacing matter.
// No tokens give an empty string.
std::string describe(const std::vector<GoToken>& tokens) {
    std::string out;
    for (const GoToken& t : tokens) {
        if (!out.empty()) out += ' ';
        out += std::to_string(t.begin) + "-" + std::to_string(t.end) + ":" + classLetter(t.cls);
    }
    return out;
}

// Splits at each newline and keeps what follows the last one, even when empty: "a\nb\n" gives "a",
// "b" and "". Binary mode keeps carriage returns, so offsets count the bytes as stored.
std::vector<std::string> fileLines(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string text = ss.str();
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t nl = text.find('\n', start);
        lines.push_back(
            text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) return lines;
        start = nl + 1;
    }
}

}  // namespace

int main() {
    std::string row, path;
    std::vector<std::string> lines;
    long files = 0, checked = 0, differ = 0, strip = 0;
    while (std::getline(std::cin, row)) {
        // A row "F path" switches to another file; the numbered rows after it refer to that file
        // until the next such row.
        if (row.rfind("F ", 0) == 0) {
            path = row.substr(2);
            lines = fileLines(path);
            ++files;
            continue;
        }
        const size_t tab = row.find('\t');
        const long n = std::stol(row.substr(0, tab));
        const std::string want = row.substr(tab + 1);
        // Line numbers start at 1. A number outside the file means that the rows do not belong to
        // the text just read, so the run stops; this also catches a numbered row before any file
        // row.
        if (n < 1 || static_cast<size_t>(n) > lines.size()) {
            std::cerr << path << ":" << n << ": no such line\n";
            return 1;
        }
        const std::string& line = lines[static_cast<size_t>(n) - 1];
        ++checked;
        const std::string got = describe(zelko::editor::GoLineTokens(line));
        // The count rises for every mismatch, but only the first 20 are printed.
        if (got != want && ++differ <= 20)
            std::cerr << path << ":" << n << ": " << line << "\n  go:   " << want
                      << "\n  ours: " << got << "\n";
        // Both highlighters are tested on the line, and it counts once even if both fail.
        if (zelko::editor::testing::StripColour(zelko::editor::HighlightGoLine(line)) != line ||
            zelko::editor::testing::StripColour(zelko::editor::highlightLine(line)) != line) {
            if (++strip <= 20) std::cerr << path << ":" << n << ": colours do not strip back\n";
        }
    }
    std::cout << files << " files, " << checked << " lines, " << differ
              << " with other token boundaries, " << strip << " not stripping back\n";
    // Without this minimum, empty or cut-off input would pass with no differences found.
    if (files < 100 || checked < 10000) {
        std::cerr << "too small a corpus\n";
        return 1;
    }
    return differ == 0 && strip == 0 ? 0 : 1;
}
