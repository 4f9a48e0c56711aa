#pragma once

// The file tree as the file-tree sync sees it: the regular files below one directory,
// reached through the file service, named relative to it with a leading "/".

#include <memory>
#include <string>

#include "core/svc/fshost/client.h"
#include "storage/filesync/sync.h"

namespace zelko::shell {

// Every path a peer names is cleaned as an absolute path (never above "/") before it is
// joined to `root`, so nothing outside `root` is read or written.
std::unique_ptr<filesync::FS> NewTreeFS(svc::FsClient fs, std::string root);

}  // namespace zelko::shell
