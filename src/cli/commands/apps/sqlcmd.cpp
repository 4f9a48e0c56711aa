// The sql command: statements for the database service "dbd", from the command line or an
// interactive loop, results as ASCII tables.

#include <unistd.h>

#include <atomic>

#include "base/fmt.h"
#include "base/strconv.h"
#include "base/utf8.h"
#include "cli/commands/apps/apps.h"
#include "cli/commands/apps/internal.h"
#include "cli/commands/command.h"
#include "core/svc/dbd/client.h"

namespace zelko::commands::apps {

namespace {

// A cell as the table shows it; numbers as doubles in their shortest form.
std::string cellText(const svc::DBCell& v) {
    switch (v.kind()) {
        case base::json::Kind::Number:
            // A number that cannot be read as a double is shown as 0.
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
    // A null cell therefore looks the same as a string cell holding the text NULL.
    return "NULL";
}

std::string padded(const std::string& text, size_t width) {
    // Counted in runes, so text outside ASCII still lines up. The comparison keeps the unsigned
    // subtraction from wrapping when the text is wider than the column.
    const size_t n = base::utf8::RuneCount(text);
    return text + std::string(width > n ? width - n : 0, ' ');
}

void printSQLResult(CommandContext& ctx, const svc::DBResult& result) {
    const std::vector<std::string>& cols = result.Columns;
    std::vector<size_t> widths;
    // Widths are in bytes, which are never fewer than runes, so no cell outgrows its column: "é"
    // counts as 2 and is padded with one blank.
    for (const std::string& c : cols) widths.push_back(c.size());
    std::vector<std::vector<std::string>> cells;
    for (const std::vector<svc::DBCell>& row : result.Rows) {
        std::vector<std::string> texts;
        for (size_t i = 0; i < cols.size(); ++i) {
            // A row shorter than the heading is filled up with NULL, and cells beyond the last
            // column are ignored.
            texts.push_back(i < row.size() ? cellText(row[i]) : "NULL");
            widths[i] = std::max(widths[i], texts.back().size());
        }
        cells.push_back(std::move(texts));
    }
    std::string border = "+";
    // Two more than the width, for the blank on either side of a cell: widths 2 and 5 give
    // "+----+-------+".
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
    ctx.print(out);
}

// Runs one statement and prints its table or message; a failure is printed and sets the
// status to 1.
void execSQL(CommandContext& ctx, std::string_view statement) {
    // The client is made anew for each statement; what successive statements share is the session
    // id from the context.
    auto result = svc::DBClient(ctx.caller(), ctx.dbSession()).Exec(statement);
    if (!result.ok()) {
        // Nothing here sets the status back, so one failed statement marks the whole command as
        // failed even if later ones succeed.
        ctx.setExit(1);
        if (result.error().Is(svc::Refused()))
            return ctx.printf("ERROR: %s\n", result.error().Message());
        return ctx.println("sql: " + result.error().Message());
    }
    // Having columns is what makes a result a table, even with no rows. A result with neither
    // columns nor a message prints nothing.
    if (!result.value().Columns.empty()) return printSQLResult(ctx, result.value());
    if (!result.value().Message.empty()) ctx.println(result.value().Message);
}

}  // namespace

void SQL(CommandContext& ctx, const Args& args) {
    // The statements between each ';', blank ones skipped.
    auto runPieces = [&ctx](std::string_view text) {
        // start may equal the size, where find and substr are still valid, and the next step goes
        // past it and ends the loop. For "a;b" the pieces start at 0 and 2, and start = 4 stops.
        for (size_t start = 0; start <= text.size();) {
            size_t end = text.find(';', start);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view piece =
                base::strconv::TrimSpace(text.substr(start, end - start));
            // A failure does not stop the statements after it.
            if (!piece.empty()) execSQL(ctx, piece);
            start = end + 1;
        }
    };
    // A lone -e has no statement to run and falls through to the interactive loop.
    if (args.size() >= 2 && args[0] == "-e") {
        std::string text;
        for (size_t i = 1; i < args.size(); ++i) text += (i > 1 ? " " : "") + args[i];
        return runPieces(text);
    }
    ctx.println("Zelko SQL v1.0 — type 'exit' to quit");
    std::string pending;
    base::LineReader* in = ctx.scanner();
    for (;;) {
        ctx.print(pending.empty() ? "sql> " : "  -> ");
        // A session without a line source counts as being at its end, so the loop stops after one
        // prompt.
        std::optional<std::string> line = in != nullptr ? in->ReadLine() : std::nullopt;
        if (!line) return;
        const std::string_view trimmed = base::strconv::TrimSpace(*line);
        // Tested before the line joins the pending text, so these words also leave in the middle
        // of a statement, which is then dropped unrun.
        if (trimmed == "exit" || trimmed == "quit" || trimmed == ".quit") return;
        if (trimmed.empty()) continue;
        // The blank keeps the words of two lines apart: "select 1" and "from t;" become "select 1
        // from t; ".
        pending += std::string(trimmed) + " ";
        if (pending.find(';') == std::string::npos) continue;
        // Runs all of the pending text, including anything after the last ';'. The pieces are
        // views into pending, so it may be cleared only afterwards.
        runPieces(pending);
        pending.clear();
    }
}

// SQL takes its arguments separately because the table of text applications starts it too, with a
// list that is not ctx.args().
void internal::cmdSQL(CommandContext& ctx) {
    SQL(ctx, ctx.args());
}

}  // namespace zelko::commands::apps
