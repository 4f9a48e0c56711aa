#pragma once

// Layers for the runtime's tests, built by Python's tarfile, which writes whatever member it
// is told to (absolute names, "..", links anywhere).

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/proc.h"

namespace zelko::container::testing {

// One member of a layer built by Python's tarfile, which writes whatever it is told.
struct Member {
    std::string name;
    std::string type = "file";  // file, dir, sym, hard, fifo
    std::string data;
    std::string link;
    int64_t mode = 0644;
};
ZELKO_JSON_FIELDS(Member, (name, "name"), (type, "type"), (data, "data"), (link, "link"),
                  (mode, "mode"))

inline constexpr const char* kBuilder = R"(
import io, json, sys, tarfile
out, gz, members = sys.argv[1], sys.argv[2] == "gz", json.loads(sys.argv[3])
kinds = {"file": tarfile.REGTYPE, "dir": tarfile.DIRTYPE, "sym": tarfile.SYMTYPE,
         "hard": tarfile.LNKTYPE, "fifo": tarfile.FIFOTYPE}
with tarfile.open(out, "w:gz" if gz else "w", format=tarfile.GNU_FORMAT) as t:
    for m in members:
        i = tarfile.TarInfo(m["name"])
        i.type = kinds[m["type"]]
        i.mode = m["mode"]
        i.linkname = m["link"]
        data = m["data"].encode()
        i.size = len(data) if m["type"] == "file" else 0
        t.addfile(i, io.BytesIO(data) if m["type"] == "file" else None)
)";

// Writes `members` as a tar file at `path`, gzip-compressed when `gz`.
inline base::Result<void> BuildLayer(const std::string& path, const std::vector<Member>& members,
                                     bool gz) {
    TRY(base::RunCapture({"/usr/bin/python3", "-c", kBuilder, path, gz ? "gz" : "plain",
                          base::json::Marshal(members).value()},
                         {}, std::chrono::seconds(60)));
    return {};
}

inline Member file(std::string name, std::string data = "x", int64_t mode = 0644) {
    return {std::move(name), "file", std::move(data), "", mode};
}
inline Member dir(std::string name, int64_t mode = 0755) {
    return {std::move(name), "dir", "", "", mode};
}
inline Member sym(std::string name, std::string link) {
    return {std::move(name), "sym", "", std::move(link), 0777};
}
inline Member hard(std::string name, std::string link) {
    return {std::move(name), "hard", "", std::move(link), 0644};
}

}  // namespace zelko::container::testing
