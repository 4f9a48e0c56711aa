#pragma once

// Reading a tar stream, plain or gzip-compressed (ustar, pax and GNU members alike), member by
// member from a descriptor: the one reader every tar user here goes through. What a member's
// name may mean is name.h's; where its data lands is each caller's.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

struct archive;

namespace zelko::tar {

enum class Type { Regular, Directory, Symlink, Other };

// One member's header.
struct Member {
    std::optional<std::string> name;      // none when the header gives none
    std::optional<std::string> hardlink;  // set for a hard link: the member it links to
    std::optional<std::string> symlink;   // a symbolic link's text, when it has one
    Type type = Type::Other;
    uint32_t perm = 0;            // the mode's permission and special bits
    std::optional<int64_t> size;  // when the header gives one
};

// A run of a member's data and where in the member it begins.
struct Block {
    std::string_view data;
    int64_t offset = 0;
};

// A tar stream over a descriptor the caller keeps open for as long as the reader lives.
// Errors are Malformed with the text the tar library gave ("" when it gave none), which each
// caller words in its own terms; Open also answers NoMemory ("out of memory").
class Reader {
  public:
    static base::Result<Reader> Open(int fd);

    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;
    ~Reader();

    // The next member's header; none at the end of the stream. The data of the member before
    // that was not read is passed over.
    base::Result<std::optional<Member>> Next();
    // The next run of the current member's data (a sparse member's holes lie between runs);
    // none at its end.
    base::Result<std::optional<Block>> NextBlock();
    // Up to `buf.size()` bytes of the current member's data, holes read as zeros; 0 at its
    // end.
    base::Result<size_t> Read(std::span<char> buf);

  private:
    struct closer {
        void operator()(archive* a) const;
    };
    explicit Reader(std::unique_ptr<archive, closer> a) : a_(std::move(a)) {}
    base::Error error() const;

    std::unique_ptr<archive, closer> a_;
};

}  // namespace zelko::tar
