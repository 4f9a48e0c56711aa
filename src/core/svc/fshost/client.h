#pragma once

// The typed client of "fshost": one method per operation, each a Result whose error text is
// the file host's refusal word for word (a result that does not decode: code Malformed).

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/svc/fshost/ops.h"
#include "core/svc/fshost/vfs.h"
#include "core/svc/proto.h"

namespace zelko::svc {

// Whether WriteFile adds to the end of a file or replaces it.
enum class Append { No, Yes };
// How ReplaceMakingFolder carries a file's content: as WriteFile's text or WriteBinary's bytes.
enum class Content { Text, Binary };

class FsClient {
  public:
    // `caller` must outlive the client.
    explicit FsClient(Caller& caller) : caller_(caller) {}

    // The entries of directory `path`, in the tree's order.
    base::Result<std::vector<DirEntry>> List(std::string_view path);
    base::Result<std::string> ReadFile(std::string_view path);
    // The file's bytes, carried base64-encoded and decoded here; a reply that does not decode
    // fails with code Malformed.
    base::Result<std::string> ReadBinary(std::string_view path);
    base::Result<void> WriteFile(std::string_view path, std::string_view content,
                                 Append append = Append::No);
    // Replaces the file with these bytes, carried base64-encoded, so that any bytes arrive
    // as they are.
    base::Result<void> WriteBinary(std::string_view path, std::string_view bytes);
    // Replaces the file with `content`; when that fails for want of the file's folder, makes
    // the folder and those above it, then writes once more: for the files kept in folders
    // that the system makes on first write. Errors as WriteFile's.
    base::Result<void> ReplaceMakingFolder(std::string_view path, std::string_view content,
                                           Content how);
    base::Result<void> Mkdir(std::string_view path);
    base::Result<void> Remove(std::string_view path);
    base::Result<StatInfo> Stat(std::string_view path);
    base::Result<void> Move(std::string_view src, std::string_view dst);
    base::Result<void> Copy(std::string_view src, std::string_view dst);
    base::Result<diskUsageReply> DiskUsage(std::string_view path);
    base::Result<void> Touch(std::string_view path);
    // The paths under `path` whose last element matches the glob `pattern`.
    base::Result<std::vector<std::string>> Find(std::string_view path, std::string_view pattern);
    base::Result<void> Chmod(std::string_view path, std::string_view perm);
    base::Result<void> Symlink(std::string_view target, std::string_view link);
    base::Result<std::string> Readlink(std::string_view path);
    // A hard link at `link` to `target`.
    base::Result<void> Link(std::string_view target, std::string_view link);

  private:
    Caller& caller_;
};

}  // namespace zelko::svc
