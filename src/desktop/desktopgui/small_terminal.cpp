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

constexpr std::string_view kPrompt = "kiv> ";
constexpr std::string_view kBanner = "Kiv terminal — real Zelko shell. Try: ls /, ps, help";

std::string withoutLineEnds(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace

namespace internal {

std::string terminalLine(terminal::Terminal& term, terminalLogin& login, const std::string& line) {
    if (login.stage == terminalLogin::Stage::User) {
        login.user = std::string(base::strconv::TrimSpace(line));
        if (login.user.empty()) return "";
        term.SetPrompt("password: ");
        term.SetSecret(true);
        login.stage = terminalLogin::Stage::Password;
        return "";
    }
    if (login.stage == terminalLogin::Stage::Password) {
        term.SetSecret(false);
        const std::shared_ptr<svc::Caller> caller = deskenv::Svc();
        auto token = caller ? svc::SvcHostClient(*caller).DeskLogin(login.user, line)
                            : base::Result<std::string>(base::Error::New("shell not available"));
        if (!token.ok()) {
            term.SetPrompt("login: ");
            login.stage = terminalLogin::Stage::User;
            return token.error().Message();
        }
        login.token = std::move(token).release_value();
        login.stage = terminalLogin::Stage::None;
        term.SetPrompt(std::string(kPrompt));
        return "Logged in as " + login.user + ".";
    }
    if (base::strconv::TrimSpace(line) == "clear") {
        term.Clear();
        return "";
    }
    if (ShellExecFn shell = ShellExec()) return withoutLineEnds(shell(line));
    const std::shared_ptr<svc::Caller> caller = deskenv::Svc();
    if (caller == nullptr) return "shell not available";
    // The person's own login in this window, else the one at the screen; in an isolated
    // application's process neither is known here and the compositor's broker supplies the
    // screen's.
    const std::string token = login.token.empty() ? deskenv::ShellSession() : login.token;
    auto out = svc::SvcHostClient(*caller).DeskShell(token, line);
    if (!out.ok()) {
        if (svc::NotLoggedIn(out.error())) {
            login.token.clear();
            login.stage = terminalLogin::Stage::User;
            term.SetPrompt("login: ");
            return "Nobody is logged in on this desktop: log in to use the shell.";
        }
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
    std::shared_ptr<terminal::Terminal> term = terminal::Terminal::New(std::string(kPrompt));
    term->Println(kBanner);
    // The handler runs on the terminal's own task, one line at a time, which the terminal
    // joins before it goes; the login state lives with it.
    terminal::Terminal* self = term.get();
    auto login = std::make_shared<internal::terminalLogin>();
    term->SetHandler([self, login](const std::string& line) {
        return internal::terminalLine(*self, *login, line);
    });

    auto win = internal::newFrame(60, 60, 520, 320, "Kiv terminal");
    win->Buffered = true;
    win->Animated = true;
    win->AnimHz = 4;
    win->Draw = [term](wm::Canvas& c) { term->Render(c); };
    win->OnKey = [term](const input::Event& e) { term->Key(e); };
    win->OnPaste = [term](const std::string& text) { term->Paste(text); };
    // In an isolated application's process this is what asks for frames: the output of a
    // line that has finished must still be drawn.
    win->NeedsRedraw = [term] { return term->NeedsFrame(); };
    win->OnClose = [term, login] {
        if (login->token.empty()) return;
        if (const std::shared_ptr<svc::Caller> caller = deskenv::Svc()) {
            (void)svc::SvcHostClient(*caller).DeskLogout(login->token);
        }
    };
    return win;
}

}  // namespace zelko::desktopgui
