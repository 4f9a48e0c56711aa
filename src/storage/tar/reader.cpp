/*
 * Wraps a libarchive read handle: Open sets up the filter and formats, Next steps to a member's
 * header, and NextBlock or Read then draws that member's data. The calls share the handle and its
 * position in the stream, so data belongs to the member Next returned last. Failures go through
 * error(), which takes the text from the handle.
 */
#include "storage/tar/reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <utility>

namespace zelko::tar {

void Reader::closer::operator()(archive* a) const {
    archive_read_free(a);
}

Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

base::Error Reader::error() const {
    const char* text = archive_error_string(a_.get());
    return base::Error::New(text ? text : "", base::ErrorCode::Malformed);
}

base::Result<Reader> Reader::Open(int fd) {
    std::unique_ptr<archive, closer> a(archive_read_new());
    if (!a) return base::Error::New("out of memory", base::ErrorCode::NoMemory);
    // gzip is detected by its header; anything else is read as a plain tar stream. The tar
    // format reads GNU members too.
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    // Without this format, a stream of zero bytes would fail to open as unrecognized instead of
    // having no members.
    archive_read_support_format_empty(a.get());
    // The reader owns the handle before the open, so error() can still read its text when that
    // fails.
    Reader r(std::move(a));
    if (archive_read_open_fd(r.a_.get(), fd, 64 << 10) != ARCHIVE_OK) return r.error();
    return r;
}

base::Result<std::optional<Member>> Reader::Next() {
    archive_entry* e = nullptr;
    const int r = archive_read_next_header(a_.get(), &e);
    if (r == ARCHIVE_EOF) return std::optional<Member>();
    // A warning still comes with a usable header; only codes below ARCHIVE_WARN fail.
    if (r < ARCHIVE_WARN) return error();
    Member m;
    // These getters may return null, which a std::string must not be built from.
    if (const char* name = archive_entry_pathname(e)) m.name = name;
    if (const char* target = archive_entry_hardlink(e)) m.hardlink = target;
    if (const char* text = archive_entry_symlink(e)) m.symlink = text;
    switch (archive_entry_filetype(e)) {
        case AE_IFREG:
            m.type = Type::Regular;
            break;
        case AE_IFDIR:
            m.type = Type::Directory;
            break;
        case AE_IFLNK:
            m.type = Type::Symlink;
            break;
        // A hard link whose header gives no file type lands here too, so look at `hardlink` before
        // `type`.
        default:
            m.type = Type::Other;
            break;
    }
    m.perm = static_cast<uint32_t>(archive_entry_perm(e));
    if (archive_entry_size_is_set(e)) m.size = archive_entry_size(e);
    return std::optional<Member>(std::move(m));
}

base::Result<std::optional<Block>> Reader::NextBlock() {
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(a_.get(), &buf, &size, &offset);
    if (r == ARCHIVE_EOF) return std::optional<Block>();
    if (r < ARCHIVE_WARN) return error();
    // The view points into libarchive's own buffer and holds only until the next call on the
    // reader.
    return std::optional<Block>(
        Block{std::string_view(static_cast<const char*>(buf), size), static_cast<int64_t>(offset)});
}

base::Result<size_t> Reader::Read(std::span<char> buf) {
    const la_ssize_t n = archive_read_data(a_.get(), buf.data(), buf.size());
    // Unlike in Next and NextBlock, a warning counts as a failure here.
    if (n < 0) return error();
    return static_cast<size_t>(n);
}

}  // namespace zelko::tar
