// The window and display commands over "display": wmctrl, desktop, xrandr, clip and
// screenoff. Only screenoff ever sets a status; the others leave 0 after a usage line, a bad
// id or a refusal alike.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/strconv.h"
#include "base/strings.h"
#include "cli/commands/command.h"
#include "cli/commands/display/display.h"
#include "cli/commands/display/internal/shots.h"
#include "core/svc/display/client.h"

namespace zelko::commands::display {

namespace {

// A reply's record; T's zero value when its result does not decode (an empty table, a zero
// mode), or nothing after the failure's line.
template <typename T>
std::optional<T> shown(CommandContext& ctx, base::Result<T> r) {
    if (r.ok()) return std::move(r).release_value();
    if (r.error().Code() == base::ErrorCode::Malformed) return T{};
    ctx.println(r.error().Message());
    return std::nullopt;
}

// The window or desktop id `text`, a decimal integer; nothing after "<cmd>: invalid id: ".
std::optional<int64_t> idArg(CommandContext& ctx, std::string_view cmd, const std::string& text) {
    auto id = base::strconv::ParseInt(text, 10, 64);
    if (!id.ok()) {
        ctx.printf("%s: invalid id: %s\n", cmd, text);
        return std::nullopt;
    }
    return id.value();
}

std::string_view stateOf(const svc::WinInfo& w) {
    if (w.Minimized) return "minimized";
    return w.Focused ? "focused" : "normal";
}

void listWindows(CommandContext& ctx, svc::DisplayClient& display) {
    auto windows = shown(ctx, display.ListWindows());
    if (!windows) return;
    ctx.printf("%-4s %-20s %-10s %4sx%-4s %-8s %s\n", "ID", "TITLE", "APP", "W", "H", "DESKTOP",
               "STATE");
    for (const svc::WinInfo& w : *windows)
        ctx.printf("%-4d %-20s %-10s %4dx%-4d %-8d %s\n", w.ID, w.Title, w.App, w.W, w.H, w.Desktop,
                   stateOf(w));
}

void cmdWmctrl(CommandContext& ctx) {
    const Args& args = ctx.args();
    svc::DisplayClient display(ctx.caller());
    if (args.empty()) return listWindows(ctx, display);
    const std::string& sub = args[0];
    if (sub == "open") {
        const std::string title = args.size() > 1 ? args[1] : "Window";
        const std::string app = args.size() > 2 ? args[2] : "app";
        if (auto w = shown(ctx, display.OpenWindow(title, app)))
            ctx.printf("Window created: id=%d\n", w->ID);
        return;
    }
    if (sub == "close" || sub == "focus") {
        if (args.size() < 2) return ctx.printf("usage: wmctrl %s <id>\n", sub);
        const auto id = idArg(ctx, "wmctrl", args[1]);
        if (!id) return;
        auto done = sub == "close" ? display.CloseWindow(*id) : display.FocusWindow(*id);
        if (!done.ok()) ctx.println(done.error().Message());
        return;
    }
    ctx.println("usage: wmctrl [open|close|focus] ...");
}

void cmdDesktop(CommandContext& ctx) {
    const Args& args = ctx.args();
    svc::DisplayClient display(ctx.caller());
    if (args.empty()) {
        auto desktops = shown(ctx, display.ListDesktops());
        if (!desktops) return;
        for (const svc::Desktop& d : *desktops)
            ctx.printf(" %s [%d] %s\n", d.Active ? "*" : " ", d.ID, d.Name);
        return;
    }
    const std::string& sub = args[0];
    if (sub == "new") {
        const std::string name = args.size() > 1 ? args[1] : "Desktop";
        // NOTE: the reply is not looked at: a name the service refuses prints the same line.
        (void)display.AddDesktop(name);
        ctx.printf("Desktop '%s' created\n", name);
        return;
    }
    if (sub == "switch") {
        if (args.size() < 2) return ctx.println("usage: desktop switch <id>");
        const auto id = idArg(ctx, "desktop", args[1]);
        if (!id) return;
        // NOTE: the reply is not looked at: an id without a desktop passes silently.
        (void)display.SwitchDesktop(*id);
        return;
    }
    ctx.println("usage: desktop [new|switch] ...");
}

void cmdXrandr(CommandContext& ctx) {
    svc::DisplayClient display(ctx.caller());
    auto screen = shown(ctx, display.Screen());
    if (!screen) return;
    ctx.printf("%s connected %dx%d @ %dHz (DPI: %d)\n", screen->Name, screen->Width, screen->Height,
               screen->Rate, screen->DPI);
}

void cmdClip(CommandContext& ctx) {
    const Args& args = ctx.args();
    svc::DisplayClient display(ctx.caller());
    if (!args.empty()) {
        // NOTE: the reply is not looked at: the line is the same whether the text was kept.
        (void)display.Copy(base::strings::Join(args, " "));
        ctx.println("Copied to clipboard");
        return;
    }
    // A failed paste has no text to show, like an empty clipboard.
    const std::string text = display.Paste().value_or("");
    ctx.println(text.empty() ? "(clipboard empty)" : text);
}

void cmdScreenoff(CommandContext& ctx) {
    const Args& args = ctx.args();
    int64_t card = 0;
    if (!args.empty()) {
        if (args[0] != "0" && args[0] != "1") {
            ctx.println("screenoff: use 0 or 1 for card (default 0)");
            ctx.setExit(1);
            return;
        }
        card = args[0] == "1" ? 1 : 0;
    }
    // The reply's record only repeats what the line says; a refusal is what counts.
    auto done = svc::DisplayClient(ctx.caller()).WhiteThenBlank(card);
    if (!done.ok() && done.error().Code() != base::ErrorCode::Malformed) {
        ctx.println(done.error().Message());
        ctx.setExit(1);
        return;
    }
    ctx.printf("card%d: white screen drawn, display blanked\n", card);
}

}  // namespace

std::vector<Command> Rows() {
    using enum Family;
    std::vector<Command> rows = {
        {"wmctrl", {}, cmdWmctrl, Display, {Cell("wmctrl [open|close|focus]")}},
        {"desktop", {}, cmdDesktop, Display, {Cell("desktop [new|switch]")}},
        {"xrandr", {}, cmdXrandr, Display, {Cell("xrandr")}},
        {"clip", {}, cmdClip, Display, {Cell("clip [text]")}},
        {"screenoff", {}, cmdScreenoff, Display},
    };
    std::vector<Command> shots = internal::ShotRows();
    rows.insert(rows.end(), shots.begin(), shots.end());
    return rows;
}

}  // namespace zelko::commands::display
