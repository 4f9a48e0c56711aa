// The initramfs reader over hostile archives, plain and gzip; what reads back is rewritten.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/initramfs/cpio.h"

using namespace zelko;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    initramfs::BytesReader plain(in);
    auto entries = initramfs::Read(plain);
    initramfs::BytesReader gz(in);
    (void)initramfs::ReadGz(gz);
    if (entries.ok()) {
        base::NullWriter out;
        initramfs::Writer w(out);
        (void)w.WriteAll(*entries);
        (void)w.Close();
    }
    return 0;
}
