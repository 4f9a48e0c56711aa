// The terminal window: the terminal widget on the system's shell.

#include <memory>
#include <string>
#include <string_view>

#include "base/strconv.h"
#include "cli/terminal/terminal.h"
#include "core/svc/svchost/client.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/desktopgui/hooks.h"
#include "desktop/desktopgui/small_apps.h"

namespace zelko::desktopgui {

namespace {

constexpr std::string_view kBanner = "Kiv terminal — real Zelko shell. Try: ls /, ps, help";

std::string withoutLineEnds(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace

namespace internal {

std::string terminalLine(terminal::Terminal& term, const std::string& line) {
    if (base::strconv::TrimSpace(line) == "clear") {
        term.Clear();
        return "";
    }
    if (ShellExecFn shell = ShellExec()) return withoutLineEnds(shell(line));
    const std::shared_ptr<svc::Caller> caller = deskenv::Svc();
    if (caller == nullptr) return "shell not available";
    auto out = svc::SvcHostClient(*caller).Shell(line);
    if (!out.ok()) {
        // A reply whose result is no JSON string; a refusal or an undelivered call keeps its
        // own text.
        if (out.error().Code() == base::ErrorCode::Malformed && !out.error().Is(svc::Refused())) {
            return "shell: malformed response";
        }
        return "shell: " + out.error().Message();
    }
    return withoutLineEnds(std::move(out).release_value());
}

}  // namespace internal

std::unique_ptr<wm::Window> newTerminal() {
    std::shared_ptr<terminal::Terminal> term = terminal::Terminal::New("kiv> ");
    term->Println(kBanner);
    // The handler runs on the terminal's own task, which the terminal joins before it goes.
    terminal::Terminal* self = term.get();
    term->SetHandler(
        [self](const std::string& line) { return internal::terminalLine(*self, line); });

    auto win = internal::newFrame(60, 60, 520, 320, "Kiv terminal");
    win->Buffered = true;
    win->Animated = true;
    win->AnimHz = 4;
    win->Draw = [term](wm::Canvas& c) { term->Render(c); };
    win->OnKey = [term](const input::Event& e) { term->Key(e); };
    win->OnPaste = [term](const std::string& text) { term->Paste(text); };
    win->NeedsRedraw = [term] { return term->Busy(); };
    return win;
}

}  // namespace zelko::desktopgui
