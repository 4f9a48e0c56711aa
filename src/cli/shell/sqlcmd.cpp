// The sql command: statements for the database service "dbd", from the command line or an
// interactive loop, results as ASCII tables.

#include <unistd.h>

#include <atomic>

#include "base/fmt.h"
#include "base/strconv.h"
#include "base/utf8.h"
#include "cli/shell/shell.h"
#include "core/svc/dbd/client.h"

namespace zelko::shell {

namespace {

using Args = std::vector<std::string>;

// A cell as the table shows it; numbers as doubles in their shortest form.
std::string cellText(const svc::DBCell& v) {
    // Numbers pass through a double, so an integer column can show an exponent: 123456 stays
    // "123456", while 1000000 becomes "1e+06".
    switch (v.kind()) {
        case base::json::Kind::Number:
            return base::strconv::FormatFloat(v.AsDouble().value_or(0), 'g', -1);
        case base::json::Kind::String:
            return v.Text();
        case base::json::Kind::Bool:
            return v.AsBool() ? "true" : "false";
        case base::json::Kind::Null:
        case base::json::Kind::Array:  // never in a result: the client refuses them
        case base::json::Kind::Object:
            break;
    }
    return "NULL";
}

// Counts runes, not bytes: "ä" is two bytes but one rune, so at width 4 it gets three spaces. The
// comparison keeps the unsigned subtraction from wrapping when the text is wider than the column.
std::string padded(const std::string& text, size_t width) {
    const size_t n = base::utf8::RuneCount(text);
    return text + std::string(width > n ? width - n : 0, ' ');
}

}  // namespace

std::string Shell::newDBSession() {
    // One name per shell session of this process; login processes have their own pid.
    static std::atomic<uint64_t> next{0};
    // fetch_add returns the value before the addition, so the first session of process 4242 is
    // "sh-4242-1".
    return base::Sprintf("sh-%d-%d", static_cast<int64_t>(::getpid()), next.fetch_add(1) + 1);
}

void Shell::cmdSQL(const Args& args) {
    // Blank pieces are skipped, so a trailing ';' runs nothing. A failing piece does not stop the
    // later ones, and a later success does not clear the status it set.
    auto runPieces = [this](std::string_view text) {
        for (const std::string& piece : splitAt(text, ';'))
            if (!base::strconv::TrimSpace(piece).empty()) execSQL(base::strconv::TrimSpace(piece));
    };
    // The words after -e are joined again with single spaces, so an unquoted statement works. A
    // lone -e falls through to the loop.
    if (args.size() >= 2 && args[0] == "-e") {
        std::string text;
        for (size_t i = 1; i < args.size(); ++i) text += (i > 1 ? " " : "") + args[i];
        return runPieces(text);
    }
    println("Zelko SQL v1.0 — type 'exit' to quit");
    std::string pending;
    base::LineReader* in = scanner();
    for (;;) {
        print(pending.empty() ? "sql> " : "  -> ");
        // A shell without a scanner prints one prompt and leaves, just as at end of input.
        std::optional<std::string> line = in != nullptr ? in->ReadLine() : std::nullopt;
        if (!line) return;
        const std::string_view trimmed = base::strconv::TrimSpace(*line);
        if (trimmed == "exit" || trimmed == "quit" || trimmed == ".quit") return;
        if (trimmed.empty()) continue;
        // The added space keeps words of neighbouring lines apart: "SELECT id" and "FROM u;"
        // become "SELECT id FROM u; ".
        pending += std::string(trimmed) + " ";
        if (pending.find(';') == std::string::npos) continue;
        runPieces(pending);
        pending.clear();
    }
}

void Shell::execSQL(std::string_view statement) {
    // The client lives for one statement. An open transaction is tied to the session name, so a
    // COMMIT in a later command still finds it.
    auto result = svc::DBClient(host_, dbSession_).Exec(statement);
    if (!result.ok()) {
        setExit(1);
        if (result.error().Is(svc::Refused()))
            return printf("ERROR: %s\n", result.error().Message());
        return println("sql: " + result.error().Message());
    }
    // The columns decide, not the rows: a SELECT that matches nothing still prints its header and
    // "0 row(s)".
    if (!result.value().Columns.empty()) return printSQLResult(result.value());
    if (!result.value().Message.empty()) println(result.value().Message);
}

void Shell::printSQLResult(const svc::DBResult& result) {
    const std::vector<std::string>& cols = result.Columns;
    std::vector<size_t> widths;
    for (const std::string& c : cols) widths.push_back(c.size());
    std::vector<std::vector<std::string>> cells;
    for (const std::vector<svc::DBCell>& row : result.Rows) {
        std::vector<std::string> texts;
        for (size_t i = 0; i < cols.size(); ++i) {
            // A row shorter than the header is filled up with NULL, and cells beyond the header
            // are ignored.
            texts.push_back(i < row.size() ? cellText(row[i]) : "NULL");
            widths[i] = std::max(widths[i], texts.back().size());
        }
        cells.push_back(std::move(texts));
    }
    std::string border = "+";
    // The two extra dashes cover the space on either side of a cell.
    for (size_t w : widths) border += std::string(w + 2, '-') + "+";
    border += "\n";
    auto line = [&widths](const std::vector<std::string>& texts) {
        std::string out = "|";
        for (size_t i = 0; i < texts.size(); ++i) out += " " + padded(texts[i], widths[i]) + " |";
        return out + "\n";
    };
    std::string out = border + line(cols) + border;
    for (const auto& texts : cells) out += line(texts);
    out += border;
    out += base::Sprintf("%d row(s)\n", static_cast<int64_t>(result.Rows.size()));
    print(out);
}

}  // namespace zelko::shell
