#pragma once

// The shell's command registry: one row per command, from which dispatch, the names `which`
// and `type` report as the shell's own, and the help text are all derived. A new command is
// one row in Shell::Commands (registry.cpp).

#include <string>
#include <string_view>
#include <vector>

namespace zelko::shell {

class Shell;

// The groups of commands, in the order the help text lists them under their headings.
enum class Family {
    Files,
    Storage,
    Text,
    KernelObjects,
    Channels,
    Devices,
    Network,
    Display,
    Session,
    Admin,
    Applications,
    Hardware,
    Http,
    Packages,
    Jobs,
    Utilities,
    ShellOwn,  // the last: the help walks Files to ShellOwn
};

// Whether `which` and `type` report a name as the shell's own; for the others they search
// PATH as for any host program.
enum class Builtin { Yes, No };

// One entry of the help text.
struct HelpLine {
    enum class Kind {
        Cell,       // a short form, three to a line
        Described,  // a form and its description, on a line of its own
        Note,       // a remark, on a line of its own
    };
    Kind kind = Kind::Cell;
    std::string_view form;
    std::string_view about;
};

constexpr HelpLine Cell(std::string_view form) {
    return {HelpLine::Kind::Cell, form, {}};
}
constexpr HelpLine Described(std::string_view form, std::string_view about) {
    return {HelpLine::Kind::Described, form, about};
}
constexpr HelpLine Note(std::string_view text) {
    return {HelpLine::Kind::Note, text, {}};
}

using Handler = void (*)(Shell&, const std::vector<std::string>&);

// A row of the registry. A row without a name is a line of the help only: a form of the
// command language, or a second mention of a command under another heading.
struct Command {
    std::string_view name;
    std::vector<std::string_view> aliases;
    Handler run = nullptr;  // null only in a row without a name
    Family family = Family::ShellOwn;
    std::vector<HelpLine> help = {};  // none: the help does not list it
    Builtin builtin = Builtin::Yes;
};

// The row of `name` or of one of its aliases; null for a name the shell does not have.
const Command* FindCommand(std::string_view name);

// Every name and alias, in registry order.
std::vector<std::string_view> CommandNames();

// The text of `help`.
const std::string& HelpText();

}  // namespace zelko::shell
