// The editor and the highlighters over any input: every line of the input is highlighted
// both ways (the colours strip back to the line; Go tokens lie in order inside it) and then
// typed into an editor, which must keep its cursor inside a buffer that is never empty.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>

#include "base/io.h"
#include "core/svc/fshost/ops.h"
#include "platform/editor/editor.h"
#include "platform/editor/highlight.h"
#include "platform/editor/highlight_testing.h"

using namespace zelko;

namespace {

// A file host with no files, where every write succeeds.
class emptyFs final : public svc::Caller {
  public:
    svc::CallResult Call(std::string_view, svc::Msg request) override {
        if (request.Ordinal == svc::ops::fshost::kReadDir)
            return {svc::reply(request.Ordinal, std::vector<std::string>{}), std::nullopt};
        if (request.Ordinal == svc::ops::fshost::kWriteFile)
            return {svc::okReply(request.Ordinal), std::nullopt};
        return {svc::errorReply("not found"), std::nullopt};
    }
};

class lines final : public editor::LineInput {
  public:
    std::deque<std::string> left;
    std::optional<std::string> ReadLine() override {
        if (left.empty()) return std::nullopt;
        std::string l = std::move(left.front());
        left.pop_front();
        return l;
    }
};

void checkHighlight(std::string_view line) {
    if (editor::testing::StripColour(editor::highlightLine(line)) != line) std::abort();
    if (editor::testing::StripColour(editor::HighlightGoLine(line)) != line) std::abort();
    size_t end = 0;
    for (const editor::GoToken& t : editor::GoLineTokens(line)) {
        if (t.begin < end || t.end <= t.begin || t.end > line.size()) std::abort();
        end = t.end;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    lines in;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(start, nl - start);
        // A line holding an escape sequence of its own does not strip back to itself.
        if (line.find('\x1b') == std::string_view::npos) checkHighlight(line);
        in.left.emplace_back(line);
        start = nl + 1;
    }
    emptyFs fs;
    base::NullWriter out;
    editor::Editor ed(fs, in, out);
    ed.runner = [](const std::vector<std::string>&) { return lang::RunOutput{"", true}; };
    while (auto line = in.ReadLine()) {
        ed.Step(*line);
        const auto buf = ed.lines();
        if (buf.empty() || ed.cy() < 0 || ed.cy() >= static_cast<int>(buf.size())) std::abort();
        const int len = static_cast<int>(buf[static_cast<size_t>(ed.cy())].size());
        const int limit = ed.mode() == editor::Mode::Insert ? len : std::max(len - 1, 0);
        if (ed.cx() < 0 || ed.cx() > limit) std::abort();
        if (ed.top() > ed.cy() || ed.cy() >= ed.top() + ed.rows() - 2) std::abort();
    }
    return 0;
}
