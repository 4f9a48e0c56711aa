// The registry's rows of the applications; each handler lives in the file of its command.

#include "cli/commands/apps/apps.h"

#include "cli/commands/apps/internal.h"

namespace zelko::commands::apps {

// Builds the applications' command table afresh on each call and returns it by value. A row ties a
// command's name and its alternative names to a handler, the family and its help entries. Most
// handlers are named functions; the game rows use small lambdas that pass a fixed application name
// and the user's arguments to launchApp, so "game" still starts "2048".
std::vector<Command> Rows() {
    using enum Family;
    // Values are positional: a row that ends in Builtin::No needs the empty {} before it to hold
    // the place of the help entries, while rows such as "docker" drop both and take the defaults.
    // "open" has no entry of its own because the "apps" row's text covers it. Moving a row moves
    // it in the help.
    return {
        {"edit",
         {"vi", "nano"},
         internal::cmdEdit,
         Applications,
         {Described("edit [file]", "Text editor")}},
        {"tvlang",
         {"tv"},
         internal::cmdTvlang,
         Applications,
         {Described("tvlang [file|-e]", "Tarvesh language interpreter and REPL")}},
        {"sql",
         {"sqlite"},
         internal::cmdSQL,
         Applications,
         {Described("sql [-e 'query']", "SQL database shell")}},
        {"man",
         {},
         internal::cmdMan,
         Applications,
         {Described("man <command>", "Manual page of a command")}},
        {"app", {}, internal::cmdAppManifest, Applications},
        {"git", {}, internal::cmdGit, Applications, {}, Builtin::No},
        {"flow", {}, internal::cmdFlow, Applications, {}, Builtin::No},
        {"docker", {}, internal::cmdDocker, Applications},
        {"rsync", {}, internal::cmdRsync, Applications, {}, Builtin::No},
        {"2048",
         {"game"},
         [](CommandContext& c) { internal::launchApp(c, "2048", c.args()); },
         Applications,
         {Described("2048 / game", "The 2048 puzzle")}},
        {"wordle",
         {},
         [](CommandContext& c) { internal::launchApp(c, "wordle", c.args()); },
         Applications,
         {Described("wordle", "Guess the five-letter word")}},
        {"mines",
         {"minesweeper"},
         [](CommandContext& c) { internal::launchApp(c, "mines", c.args()); },
         Applications,
         {Described("mines", "Minesweeper")}},
        {"apps",
         {},
         internal::cmdApps,
         Applications,
         {Described("apps / open <n>", "List applications, open one")}},
        {"open", {}, internal::cmdOpen, Applications},
        {"sudoku",
         {},
         [](CommandContext& c) { internal::launchApp(c, "sudoku", c.args()); },
         Applications},
        {"br", {"browse"}, internal::cmdBrowse, Applications, {}, Builtin::No},
        {"masoi", {"werewolf"}, internal::cmdWerewolf, Applications, {}, Builtin::No},
    };
}

}  // namespace zelko::commands::apps
