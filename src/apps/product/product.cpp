/*
 * Picks one row of a built-in table from an id, and keeps an id in a small state file. Resolve
 * gathers the environment and, if needed, the kernel command line; resolveID chooses the first
 * non-empty id and lookup turns it into a row. ReadFile and WriteFile work only on the state file,
 * which Resolve does not consult, so a stored id does not by itself change the selection.
 */
#include "apps/product/product.h"

#include <cstdlib>

#include "base/file.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "core/buildinfo/buildinfo.h"

namespace zelko::product {

namespace {

constexpr std::string_view kStateFile = "product";
// One id and a newline; anything larger is not a product file.
constexpr size_t kMaxStateFileSize = 4096;
constexpr size_t kMaxCmdlineSize = 64 << 10;

// The "base" row must stay first, because lookup falls back to front() for an unknown id.
const std::vector<Product>& table() {
    static const std::vector<Product> products = {
        {"base", "Zelko", "the data appliance OS", {}, ""},
        {"morv", "Zelko Morv", "the object-store box", {"morv"}, "Zuzerir"},
        {"git", "Zelko Git", "the code-hosting box", {"gitd"}, "Zuzerir"},
        // The music box serves its tunes from the object store.
        {"lurrel", "Zelko Lurrel", "the music box", {"morv"}, "Lurrel"},
    };
    return products;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view canonical(std::string_view id) {
    return id == "zelko" ? std::string_view("base") : id;
}

// Splits on white space and NUL bytes, so "quiet zelko.product=git" gives "quiet", then "git". The
// result is a view into `cmdline` and must not outlive it.
std::string_view productFromCmdline(std::string_view cmdline) {
    constexpr std::string_view kKey = "zelko.product=";
    size_t i = 0;
    while (i < cmdline.size()) {
        while (i < cmdline.size() && (isSpace(cmdline[i]) || cmdline[i] == '\0')) ++i;
        size_t start = i;
        while (i < cmdline.size() && !isSpace(cmdline[i]) && cmdline[i] != '\0') ++i;
        std::string_view field = cmdline.substr(start, i - start);
        // The first match ends the scan even if its value is empty; resolveID then takes the
        // default, whatever a later field says.
        if (field.substr(0, kKey.size()) == kKey) return field.substr(kKey.size());
    }
    return "";
}

}  // namespace

namespace internal {

std::string resolveID(std::string_view env, std::string_view cmdline, std::string_view def) {
    std::string_view id = env;
    if (id.empty()) id = productFromCmdline(cmdline);
    if (id.empty()) id = def;
    return std::string(canonical(id));
}

Selection lookup(std::string_view id) {
    for (const Product& p : table()) {
        if (p.ID == id) return {p, true};
    }
    return {table().front(), false};
}

}  // namespace internal

std::string_view Default() {
    return buildinfo::DefaultProduct();
}

std::vector<std::string_view> IDs() {
    std::vector<std::string_view> ids;
    for (const Product& p : table()) ids.push_back(p.ID);
    return ids;
}

Selection Resolve() {
    const char* env = std::getenv("ZELKO_PRODUCT");
    std::string cmdline;
    // An empty variable counts as unset. A failed read leaves `cmdline` empty, which leads to the
    // default.
    if (env == nullptr || *env == '\0') {
        base::Result<std::string> read = base::ReadFile("/proc/cmdline", kMaxCmdlineSize);
        if (read.ok()) cmdline = std::move(*read);
    }
    return internal::lookup(internal::resolveID(env ? env : "", cmdline, Default()));
}

Product Active() {
    return Resolve().product;
}

std::string ReadFile(std::string_view stateDir) {
    if (stateDir.empty()) return "";
    base::Result<std::string> content =
        base::ReadFile(base::JoinPath(stateDir, kStateFile), kMaxStateFileSize);
    if (!content.ok()) return "";
    // The id is not checked against the table, and "zelko" is not mapped here.
    return std::string(base::strconv::TrimSpace(*content));
}

base::Result<void> WriteFile(std::string_view stateDir, std::string_view id) {
    // Mapping comes before the check because "zelko" has no row of its own.
    id = canonical(id);
    if (!internal::lookup(id).known) {
        return base::Errorf("unknown product %q (have %v)", id, IDs())
            .WithCode(base::ErrorCode::InvalidArgument);
    }
    TRY(base::MkdirAll(stateDir, 0755));
    TRY(base::WriteFileDurable(base::JoinPath(stateDir, kStateFile), std::string(id) + "\n", 0644));
    return {};
}

}  // namespace zelko::product
