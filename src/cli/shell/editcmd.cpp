// The editor command: edit, vi and nano, and the text application "editor".

#include <memory>
#include <string>
#include <vector>

#include "cli/shell/shell.h"
#include "platform/editor/editor.h"

namespace zelko::shell {

void Shell::cmdEdit(const std::vector<std::string>& args) {
    // An empty first argument stands for the working directory; further ones are ignored.
    const std::string path = args.empty() ? std::string() : absPath(args[0]);
    // Exec and jobs swap in an empty reader; only a shell that never read has none.
    std::shared_ptr<base::LineReader> lines =
        scanner_ ? scanner_ : base::LineReader::FromString("");
    editor::ReaderInput input(*lines);
    editor::Editor ed(host_, input, Writer());
    ed.Open(path);
}

}  // namespace zelko::shell
