#pragma once

// Test helpers for the tar reader: archives written with libarchive's writer from a list of
// members, and a scratch folder on the real file system. Included by tests only.

#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zelko::tar::testing {

struct TarMember {
    enum Kind { File, Dir, Symlink, Hardlink, Fifo };
    std::string name;
    Kind kind = File;
    std::string data;  // a file's content, or a link's target
    unsigned mode = 0644;
};

enum class TarFormat { Pax, Gnu, Ustar };

// Writes `members` as a tar file at `path`; false when libarchive refuses.
inline bool WriteTar(const std::string& path, const std::vector<TarMember>& members,
                     bool gzip = false, TarFormat format = TarFormat::Pax) {
    archive* a = archive_write_new();
    switch (format) {
        case TarFormat::Pax:
            archive_write_set_format_pax_restricted(a);
            break;
        case TarFormat::Gnu:
            archive_write_set_format_gnutar(a);
            break;
        case TarFormat::Ustar:
            archive_write_set_format_ustar(a);
            break;
    }
    if (gzip) archive_write_add_filter_gzip(a);
    bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
    for (const TarMember& m : members) {
        if (!ok) break;
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        archive_entry_set_perm(e, m.mode);
        switch (m.kind) {
            case TarMember::File:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
                break;
            case TarMember::Dir:
                archive_entry_set_filetype(e, AE_IFDIR);
                break;
            case TarMember::Symlink:
                archive_entry_set_filetype(e, AE_IFLNK);
                archive_entry_set_symlink(e, m.data.c_str());
                break;
            case TarMember::Hardlink:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_hardlink(e, m.data.c_str());
                break;
            case TarMember::Fifo:
                archive_entry_set_filetype(e, AE_IFIFO);
                break;
        }
        ok = archive_write_header(a, e) == ARCHIVE_OK;
        if (ok && m.kind == TarMember::File && !m.data.empty())
            ok = archive_write_data(a, m.data.data(), m.data.size()) ==
                 static_cast<la_ssize_t>(m.data.size());
        archive_entry_free(e);
    }
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

// A fresh folder under TMPDIR, removed with everything in it at the end of the test.
class ScratchDir {
  public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zelko-tar-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  private:
    std::string path_;
};

// Everything below `root`, links not followed: "d" for a folder, "f:" and the content for a
// file, "l:" and the text for a symbolic link, "?" for anything else.
inline std::map<std::string, std::string> TreeOf(const std::string& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string rel = p.lexically_relative(root).string();
        const fs::file_status st = it->symlink_status();
        if (fs::is_symlink(st)) {
            out[rel] = "l:" + fs::read_symlink(p).string();
        } else if (fs::is_directory(st)) {
            out[rel] = "d";
        } else if (fs::is_regular_file(st)) {
            std::string content;
            if (FILE* f = ::fopen(p.c_str(), "rb")) {
                char buf[4096];
                size_t n;
                while ((n = ::fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
                ::fclose(f);
            }
            out[rel] = "f:" + content;
        } else {
            out[rel] = "?";
        }
    }
    return out;
}

}  // namespace zelko::tar::testing
