// The relay's frame decoder and reader, and the time client's reply checks, over hostile
// bytes: a decoded frame encodes back within the input's size, and a reply never reads past
// its end.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/file.h"
#include "base/time.h"
#include "net/mesh/mesh.h"
#include "net/ntp/ntp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const zelko::mesh::Frame f = zelko::mesh::internal::decode(bytes);
    if (zelko::mesh::internal::encode(f.Dst, f.Src, f.Data).size() > size + 8) __builtin_trap();

    // The same bytes as a stream, with its length fields taken at their word.
    int sv[2];
    if (size <= 65536 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
        zelko::base::Fd w(sv[0]), r(sv[1]);
        if (::write(w.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
            w.reset();
            while (zelko::mesh::internal::readFrame(r).ok()) {
            }
        }
    }

    std::string request(48, '\0');
    if (size >= 8) request.replace(40, 8, bytes.substr(0, 8));
    const zelko::base::Time t1 = zelko::base::Time::Unix(1798333865);
    (void)zelko::ntp::internal::ReadReply("fuzz:123", request, bytes, t1, t1);
    return 0;
}
