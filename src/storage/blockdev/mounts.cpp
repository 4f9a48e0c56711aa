// The mount table and the space of mounted file systems.

#include <sys/statfs.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/file.h"
#include "base/fmt.h"
#include "storage/blockdev/device.h"
#include "storage/blockdev/internal/common.h"

namespace zelko::blockdev {

namespace {

// File system types that RealMountPoints leaves out, matched exactly by IsPseudo. The declared
// count has to follow the list: too small does not compile, and too large leaves empty entries
// that would match an empty type.
constexpr std::array<std::string_view, 20> kPseudo = {
    "proc",   "sysfs",   "devtmpfs",    "devpts",   "cgroup",   "cgroup2", "securityfs",
    "pstore", "debugfs", "tracefs",     "bpf",      "configfs", "fusectl", "hugetlbfs",
    "mqueue", "autofs",  "binfmt_misc", "efivarfs", "ramfs",    "nsfs",
};

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

// a * b, or nothing when the product does not fit 64 bits.
std::optional<uint64_t> mul(uint64_t a, uint64_t b) {
    uint64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
    return out;
}

}  // namespace

namespace internal {

// The result is a view into s, so the caller's text must outlive it. Blank or empty input gives an
// empty view.
std::string_view Trim(std::string_view s) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    size_t b = s.find_first_not_of(kSpace);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(kSpace);
    return s.substr(b, e - b + 1);
}

std::vector<std::string_view> Fields(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        // Trailing blanks end the line with i equal to start; without this test they would add an
        // empty field.
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// "a\n\nb\n" gives "a", "" and "b": inner empty lines are kept, but a final newline adds none.
std::vector<std::string_view> Lines(std::string_view s) {
    std::vector<std::string_view> out;
    while (!s.empty()) {
        size_t nl = s.find('\n');
        out.push_back(s.substr(0, nl));
        s.remove_prefix(nl == std::string_view::npos ? s.size() : nl + 1);
    }
    return out;
}

std::string BaseName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    // The size test keeps the root path as "/", while "/dev/sda/" has already lost its last slash
    // and becomes "sda".
    if (slash != std::string_view::npos && path.size() > 1) path.remove_prefix(slash + 1);
    return std::string(path);
}

std::optional<int64_t> LBAOffset(uint64_t lba) {
    // Dividing the limit, rather than multiplying lba, keeps the test itself from overflowing.
    if (lba > static_cast<uint64_t>(INT64_MAX) / kSectorSize) return std::nullopt;
    return static_cast<int64_t>(lba * kSectorSize);
}

// The partition's path must equal a mount's source exactly. When StatFS fails the mount is still
// kept and Usage stays as it was.
void AttachMount(Part& part, const std::vector<Mount>& mounts) {
    part.Mount = MountOfDevice(mounts, part.Path);
    if (!part.Mount) return;
    auto usage = StatFS(part.Mount->Point);
    if (usage.ok()) part.Usage = *usage;
}

}  // namespace internal

bool Mount::ReadOnly() const {
    std::string_view rest = Opts;
    for (;;) {
        size_t comma = rest.find(',');
        // Whole options are compared, so "rw,errors=remount-ro" does not count as read-only. For
        // the last option comma is npos and substr takes the rest.
        if (rest.substr(0, comma) == "ro") return true;
        if (comma == std::string_view::npos) return false;
        rest.remove_prefix(comma + 1);
    }
}

uint64_t Usage::UsedPct() const {
    // In 128 bits: Used * 100 of a large volume overflows 64.
    unsigned __int128 total = static_cast<unsigned __int128>(Used) + Avail;
    if (total == 0) return 0;
    // Adding total - 1 rounds up, so a volume with anything used never shows 0: Used 1 and Avail
    // 199 give (100 + 199) / 200 = 1. With Avail 0 the result is exactly 100.
    unsigned __int128 pct = (static_cast<unsigned __int128>(Used) * 100 + total - 1) / total;
    return static_cast<uint64_t>(pct);
}

base::Result<std::vector<Mount>> Mounts(const Host& host) {
    std::string text = TRY(base::ReadFile(host.Proc + "/self/mounts"));
    return ParseMounts(text);
}

std::vector<Mount> ParseMounts(std::string_view table) {
    std::vector<Mount> out;
    for (std::string_view line : internal::Lines(table)) {
        // Splitting comes before unescaping, because a blank inside a path is stored as \040 and
        // would otherwise break the field in two.
        std::vector<std::string_view> f = internal::Fields(line);
        // The four fields used below must exist; shorter and empty lines are skipped without an
        // error.
        if (f.size() < 4) continue;
        out.push_back(
            Mount{UnescapeMount(f[0]), UnescapeMount(f[1]), std::string(f[2]), std::string(f[3])});
    }
    return out;
}

std::string UnescapeMount(std::string_view field) {
    if (field.find('\\') == std::string_view::npos) return std::string(field);
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) &&
            isOctal(field[i + 2]) && isOctal(field[i + 3])) {
            // Three octal digits make one byte: \040 is 0 * 64 + 4 * 8 + 0 = 32, a space.
            int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            // Values such as \777 (511) do not fit a byte, so the backslash and digits are copied
            // unchanged.
            if (v < 256) {
                out.push_back(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

bool IsPseudo(std::string_view fstype) {
    return std::find(kPseudo.begin(), kPseudo.end(), fstype) != kPseudo.end();
}

std::vector<std::string> RealMountPoints(const std::vector<Mount>& mounts) {
    std::vector<std::string> out;
    for (const Mount& m : mounts) {
        if (IsPseudo(m.FSType)) continue;
        // Several mounts can share one mount point; it is listed once.
        if (std::find(out.begin(), out.end(), m.Point) != out.end()) continue;
        out.push_back(m.Point);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<Mount> MountOf(const std::vector<Mount>& mounts, std::string_view point) {
    for (const Mount& m : mounts)
        if (m.Point == point) return m;
    return std::nullopt;
}

std::optional<Mount> MountOfDevice(const std::vector<Mount>& mounts, std::string_view device) {
    for (const Mount& m : mounts)
        if (m.Source == device) return m;
    return std::nullopt;
}

base::Result<Usage> StatFS(const std::string& point) {
    struct statfs st {};
    if (::statfs(point.c_str(), &st) != 0)
        return base::Error::FromErrno(base::Sprintf("blockdev: statfs %s", point), errno);
    auto b = static_cast<uint64_t>(st.f_bsize);
    auto t = static_cast<uint64_t>(st.f_blocks);
    auto f = static_cast<uint64_t>(st.f_bfree);
    auto a = static_cast<uint64_t>(st.f_bavail);
    auto size = mul(b, t);
    // A free count above the total would wrap the unsigned subtraction, so it counts as nothing
    // used.
    auto used = mul(b, f > t ? 0 : t - f);
    // f_bavail leaves out blocks reserved for privileged users, so used plus avail can be less
    // than size.
    auto avail = mul(b, a);
    if (!size || !used || !avail) {
        return base::Errorf("blockdev: statfs %s: size does not fit 64 bits", point)
            .WithCode(base::ErrorCode::OutOfRange);
    }
    return Usage{*size, *used, *avail};
}

}  // namespace zelko::blockdev
