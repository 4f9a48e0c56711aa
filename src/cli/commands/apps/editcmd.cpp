// The editor command: edit, vi and nano, and the text application "editor".

#include <string>
#include <vector>

#include "cli/commands/apps/apps.h"
#include "cli/commands/apps/internal.h"
#include "cli/commands/command.h"
#include "platform/editor/editor.h"

namespace zelko::commands::apps {

void Edit(CommandContext& ctx, const Args& args) {
    // An empty first argument stands for the working directory; further ones are ignored.
    const std::string path = args.empty() ? std::string() : ctx.absPath(args[0]);
    editor::ReaderInput input(ctx.lineInput());
    editor::Editor ed(ctx.caller(), input, ctx.Writer());
    ed.Open(path);
}

void internal::cmdEdit(CommandContext& ctx) {
    Edit(ctx, ctx.args());
}

}  // namespace zelko::commands::apps
