#pragma once

// An image held in memory for the tests and the fuzzer: readable, writable, and able to fail
// on demand.

#include <cstring>
#include <string>
#include <string_view>

#include "base/fmt.h"
#include "storage/fscheck/image_io.h"

namespace zelko::fat32::testing {

class MemImage final : public fscheck::ReaderAt, public fscheck::WriterAt {
  public:
    explicit MemImage(size_t size) : bytes(size, '\0') {}

    base::Result<void> ReadAt(char* buf, size_t n, int64_t offset) override {
        return fscheck::BytesReader(bytes).ReadAt(buf, n, offset);
    }
    base::Result<void> WriteAt(std::string_view b, int64_t offset) override {
        ++writes;
        if (fail_writes) return base::Error::New("mem: write refused", base::ErrorCode::Io);
        if (offset < 0 || static_cast<size_t>(offset) > bytes.size() ||
            b.size() > bytes.size() - static_cast<size_t>(offset)) {
            return base::Errorf("mem: write of %d bytes at %d past the end", b.size(), offset);
        }
        std::memcpy(bytes.data() + offset, b.data(), b.size());
        return {};
    }
    base::Result<void> Sync() override {
        ++syncs;
        writes_at_sync = writes;
        if (fail_sync) return base::Error::New("mem: sync failed", base::ErrorCode::Io);
        return {};
    }

    std::string bytes;
    int writes = 0;
    int syncs = 0;
    int writes_at_sync = -1;  // the write count at the last Sync
    bool fail_writes = false;
    bool fail_sync = false;
};

}  // namespace zelko::fat32::testing
