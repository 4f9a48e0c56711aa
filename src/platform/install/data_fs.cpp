#include "platform/install/data_fs.h"

#include <algorithm>
#include <string>

#include "base/fmt.h"
#include "storage/ext2/builder.h"
#include "storage/ext2/check.h"
#include "storage/fat32/check.h"
#include "storage/fat32/writer.h"

namespace zelko::install {

namespace {

// NOTE: neither builder writes every sector of its reserved area (FAT32 leaves sectors 2 to
// 5 alone, where an ext2 superblock sits at byte 1024), so an older file system's magic
// would survive there and a probe would name the old type. The start of the region is
// zeroed first; both builders then write over it.
constexpr uint64_t kClearBytes = uint64_t{1} << 20;

base::Result<void> clearSignatures(fscheck::WriterAt& w, int64_t offset, uint64_t sectors) {
    uint64_t n = std::min<uint64_t>(kClearBytes, sectors * 512);
    return w.WriteAt(std::string(n, '\0'), offset);
}

template <typename B>
class builderFS final : public DataFS {
  public:
    explicit builderFS(B b) : b_(std::move(b)) {}
    base::Result<void> AddFile(std::string_view path, std::string_view data) override {
        return b_.AddFile(path, data);
    }
    base::Result<void> WriteTo(fscheck::WriterAt& w, int64_t offset, uint64_t sectors) override {
        TRY(clearSignatures(w, offset, sectors));
        return b_.WriteTo(w, offset, sectors);
    }

  private:
    B b_;
};

}  // namespace

std::string DataFSName(std::string_view kind) {
    return kind.empty() ? "ext2" : std::string(kind);
}

base::Result<std::unique_ptr<DataFS>> NewDataFS(std::string_view kind) {
    std::string name = DataFSName(kind);
    if (name == "ext2") return std::unique_ptr<DataFS>(new builderFS<ext2::Builder>(ext2::New()));
    if (name == "fat32") {
        return std::unique_ptr<DataFS>(new builderFS<fat32::Builder>(fat32::New()));
    }
    return base::Errorf("install: unknown data filesystem %q (want %s or %s)", kind, "ext2",
                        "fat32")
        .WithCode(base::ErrorCode::InvalidArgument);
}

base::Result<void> CheckDataFS(std::string_view kind, fscheck::ReaderAt& r, int64_t offset,
                               fscheck::Report& report) {
    std::string name = DataFSName(kind);
    report = {};
    base::Result<fscheck::Report> checked = base::Error::New("unset");
    if (name == "ext2") {
        checked = ext2::Check(r, offset);
    } else if (name == "fat32") {
        // A stale free-cluster count is a finding here, not tolerated.
        checked = fat32::CheckOpts(r, offset, fat32::Mounted::No, fat32::UncleanUnmount::No);
    } else {
        return base::Errorf("install: no checker for %q", kind)
            .WithCode(base::ErrorCode::Unsupported);
    }
    if (!checked.ok()) {
        report.FS = name;
        return checked.error();
    }
    report = std::move(checked).release_value();
    return {};
}

}  // namespace zelko::install
