#pragma once

// gzip streams over base::Reader and base::Writer, through zlib.

#include <zlib.h>

#include <memory>
#include <string>

#include "base/error.h"
#include "base/io.h"

namespace zelko::initramfs::internal {

// Compresses everything written into `out`; Finish writes the end of the stream.
class GzipWriter final : public base::Writer {
  public:
    static base::Result<std::unique_ptr<GzipWriter>> Create(base::Writer& out, int level);
    ~GzipWriter() override;
    base::Result<void> Write(std::string_view bytes) override;
    base::Result<void> Finish();

  private:
    explicit GzipWriter(base::Writer& out) : out_(out) {}
    base::Result<void> pump(int flush);

    base::Writer& out_;
    z_stream z_{};
    std::string buf_;
    bool finished_ = false;
};

// Decompresses one or more concatenated gzip members from `in`.
class GzipReader final : public base::Reader {
  public:
    // Reads the start of the stream: an empty input or one that is not gzip fails here.
    static base::Result<std::unique_ptr<GzipReader>> Open(base::Reader& in);
    ~GzipReader() override;
    base::Result<size_t> Read(char* buf, size_t n) override;

  private:
    explicit GzipReader(base::Reader& in) : in_(in) {}
    base::Result<bool> fill();

    base::Reader& in_;
    z_stream z_{};
    std::string buf_;
    bool eof_ = false;
    bool done_ = false;
};

}  // namespace zelko::initramfs::internal
