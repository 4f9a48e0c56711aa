// The journal on a full disk: files are written through the file host and flushed to a
// state directory on a small tmpfs; the disk fills up in the middle of a flush, space comes
// back, later files are flushed, and a restart over the same directory must find every
// acknowledged file, with no damaged journal line to set aside.
//
//   journal_full_disk write <dir>   the first run (acknowledges files on its output)
//   journal_full_disk check <dir>   the restart

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/fmt.h"
#include "core/svc/accounts/sessionmgr.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/fshost/state.h"

namespace {

using namespace zelko;

constexpr int kFiles = 12;

std::string path(int i) {
    return base::Sprintf("/tmp/full/f%d", i);
}
// Bigger than a page, so that a full disk cuts a journal line in two.
std::string content(int i) {
    return base::Sprintf("file %d ", i) + std::string(6000, static_cast<char>('a' + i));
}

// Fills the file system of `dir` but for one page, so the next journal line fits only in
// part.
void fill(const std::string& dir) {
    const std::string filler = dir + "/filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string block(512, '#');
    off_t size = 0;
    for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;) size += n;
    (void)!::ftruncate(fd, size > 4096 ? size - 4096 : 0);
    ::close(fd);
}

int fail(const char* what, const std::string& why) {
    std::fprintf(stderr, "journal_full_disk: %s: %s\n", what, why.c_str());
    return 1;
}

int write(const std::string& dir) {
    auto host = svc::NewFsHost();
    auto sessions = svc::NewSessionMgr(svc::TemplatePasswords{"", ""});
    if (auto made = host->root().EnsureDir("/tmp/full"); !made.ok())
        return fail("mkdir", made.error().Message());
    if (auto saved = svc::SaveState(dir, *host, *sessions); !saved.ok())
        return fail("save", saved.error().Message());

    int fullFlushes = 0;
    for (int i = 0; i < kFiles; ++i) {
        if (i == 4) fill(dir);
        if (i == 8) std::filesystem::remove(dir + "/filler");
        if (auto w = host->root().WriteFile(path(i), content(i), false); !w.ok())
            return fail("write", w.error().Message());
        std::printf("acknowledged %s\n", path(i).c_str());
        auto flushed = svc::FlushJournal(dir, *host);
        if (!flushed.ok()) {
            if (flushed.error().Message().find("no space left") == std::string::npos)
                return fail("flush", flushed.error().Message());
            ++fullFlushes;
        }
    }
    if (fullFlushes == 0) return fail("flush", "the disk never filled up");
    std::printf("%d flushes met a full disk\n", fullFlushes);
    return 0;
}

int check(const std::string& dir) {
    auto host = svc::NewFsHost();
    auto sessions = svc::NewSessionMgr(svc::TemplatePasswords{"", ""});
    if (auto loaded = svc::LoadState(dir, host.get(), *sessions); !loaded.ok())
        return fail("load", loaded.error().Message());
    int missing = 0;
    for (int i = 0; i < kFiles; ++i) {
        auto got = host->root().ReadFile(path(i));
        if (!got.ok() || got.value() != content(i)) {
            std::fprintf(stderr, "journal_full_disk: %s lost after the restart\n", path(i).c_str());
            ++missing;
        }
    }
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind("undo.log.damaged-", 0) == 0)
            return fail("journal", "a damaged line was set aside: " + e.path().string());
    if (missing > 0) return fail("restart", base::Sprintf("%d of %d files lost", missing, kFiles));
    std::printf("all %d files back after the restart\n", kFiles);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "write") == 0) return write(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "check") == 0) return check(argv[2]);
    std::fprintf(stderr, "usage: journal_full_disk write|check <dir>\n");
    return 2;
}
