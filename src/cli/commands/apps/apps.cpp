// The registry's rows of the applications; each handler lives in the file of its command.

#include "cli/commands/apps/apps.h"

#include "cli/commands/apps/internal.h"

namespace zelko::commands::apps {

std::vector<Command> Rows() {
    using enum Family;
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
    };
}

}  // namespace zelko::commands::apps
