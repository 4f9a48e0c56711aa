/*
 * Turns status codes, log levels and subsystem names into text for the one locale the process
 * uses. The locale key is worked out from ZELKO_LANG while statics are initialised and published
 * through an atomic pointer to a state that is not changed afterwards. A lookup loads that pointer
 * once and reads either the catalogue the state names or the English one, so the language is
 * chosen when the state is built, not text by text. Object type names bypass the locale
 * altogether. Returned views point at string literals, apart from an untranslated subsystem, which
 * is the caller's own view.
 */
#include "core/kernel/i18n.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/thread_annotations.h"

namespace zelko::kernel {

namespace {

// Sizes the status arrays and bounds langStatus, so a new code needs a higher count and a text in
// each catalogue. A text left out of an initialiser compiles and becomes an empty view.
constexpr int kStatusCount = 18;  // codes 0 down to -17
constexpr int kLevelCount = 5;

using subsysPair = std::pair<std::string_view, std::string_view>;

// One language's texts: statuses indexed by -code, levels by number, translated subsystems.
struct langEntry {
    std::string_view key;
    std::array<std::string_view, kStatusCount> status;
    std::array<std::string_view, kLevelCount> levels;
    std::span<const subsysPair> subsys;
};

constexpr subsysPair kViSubsys[] = {
    {"kernel", "nhân"},
    {"init", "khởi tạo"},
    {"svchost", "chủ dịch vụ"},
    {"fshost", "hệ thống tập tin"},
    {"devmgr", "quản lý thiết bị"},
    {"netstack", "mạng"},
    {"display", "màn hình"},
};

// English has to stay first, since english() takes entry 0 without searching. A status text is
// found by position: code -4 reads index 4, "not found".
const langEntry kCatalogues[] = {
    {"en",
     {"ok", "bad handle", "bad state", "invalid args", "not found", "no memory", "access denied",
      "already exists", "not supported", "buffer too small", "peer closed", "timed out",
      "internal error", "should wait", "canceled", "unavailable", "I/O error", "out of range"},
     {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"},
     {}},
    {"vi",
     {"thành công", "handle không hợp lệ", "trạng thái không hợp lệ", "đối số không hợp lệ",
      "không tìm thấy", "hết bộ nhớ", "truy cập bị từ chối", "đã tồn tại", "không được hỗ trợ",
      "bộ đệm quá nhỏ", "đầu kia đã đóng", "quá thời gian chờ", "lỗi nội bộ", "nên chờ", "đã hủy",
      "không khả dụng", "lỗi nhập/xuất", "giá trị ngoài khoảng cho phép"},
     {"VẾT", "GỠ LỖI", "THÔNG TIN", "CẢNH BÁO", "LỖI"},
     kViSubsys},
};

// Has to stay sorted: resolveLocale searches it by halves, and a code out of order could be missed
// and answered with "en".
constexpr std::string_view kLanguageCodes[] = {
    "aa", "ab", "ae", "af", "ak", "am", "an", "ar", "as", "av", "ay", "az", "ba", "be", "bg", "bh",
    "bi", "bm", "bn", "bo", "br", "bs", "ca", "ce", "ch", "co", "cr", "cs", "cu", "cv", "cy", "da",
    "de", "dv", "dz", "ee", "el", "en", "eo", "es", "et", "eu", "fa", "ff", "fi", "fj", "fo", "fr",
    "fy", "ga", "gd", "gl", "gn", "gu", "gv", "ha", "he", "hi", "ho", "hr", "ht", "hu", "hy", "hz",
    "ia", "id", "ie", "ig", "ii", "ik", "io", "is", "it", "iu", "ja", "jv", "ka", "kg", "ki", "kj",
    "kk", "kl", "km", "kn", "ko", "kr", "ks", "ku", "kv", "kw", "ky", "la", "lb", "lg", "li", "ln",
    "lo", "lt", "lu", "lv", "mg", "mh", "mi", "mk", "ml", "mn", "mr", "ms", "mt", "my", "na", "nb",
    "nd", "ne", "ng", "nl", "nn", "no", "nr", "nv", "ny", "oc", "oj", "om", "or", "os", "pa", "pi",
    "pl", "ps", "pt", "qu", "rm", "rn", "ro", "ru", "rw", "sa", "sc", "sd", "se", "sg", "si", "sk",
    "sl", "sm", "sn", "so", "sq", "sr", "ss", "st", "su", "sv", "sw", "ta", "te", "tg", "th", "ti",
    "tk", "tl", "tn", "to", "tr", "ts", "tt", "tw", "ty", "ug", "uk", "ur", "uz", "ve", "vi", "vo",
    "wa", "wo", "xh", "yi", "yo", "za", "zh", "zu",
};

// Matches the whole key: "vi" finds the second entry, while "vi_VN" finds none and is served in
// English.
const langEntry* catalogue(std::string_view key) {
    for (const langEntry& e : kCatalogues)
        if (e.key == key) return &e;
    return nullptr;
}

const langEntry& english() {
    return kCatalogues[0];
}

// The lookup chain: the locale's own catalogue (when one exists under that exact key and
// it is not English) and then English.
struct localeState {
    // Kept as given even when no catalogue matches, so currentLocale can report "fr" while the
    // texts are English.
    std::string key;
    const langEntry* primary;  // null when only English applies
};

localeState* makeLocale(std::string key) {
    const langEntry* primary = (key.empty() || key == "en") ? nullptr : catalogue(key);
    return new localeState{std::move(key), primary};
}

const char* envOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

// Resolved during static initialisation, before any kernel exists; never freed, so readers
// on other threads always see a live state.
std::atomic<localeState*> current{makeLocale(resolveLocale(envOrEmpty("ZELKO_LANG")))};

// Acquire pairs with the exchange in setLocaleForTest, so a reader that sees a new pointer also
// sees the filled state behind it. The result is null when another static initialiser calls in
// before `current` is initialised, which is why the callers test it.
const localeState* loadLocale() {
    return current.load(std::memory_order_acquire);
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::span<const std::string_view> languageCodes() {
    return kLanguageCodes;
}

std::string resolveLocale(std::string_view value) {
    while (!value.empty() && isSpace(value.front())) value.remove_prefix(1);
    while (!value.empty() && isSpace(value.back())) value.remove_suffix(1);

    std::string_view fields[2];
    int count = 0;
    size_t start = 0;
    // The extra step at i == size() closes the last field as a separator would. Empty fields are
    // skipped, so "vi__vn" still gives "vi" and "vn", and the loop ends at the second field,
    // leaving the rest of "vi_vn.UTF-8" unread.
    for (size_t i = 0; i <= value.size() && count < 2; ++i) {
        if (i == value.size() || value[i] == '_' || value[i] == '-' || value[i] == '.') {
            if (i > start) fields[count++] = value.substr(start, i - start);
            start = i + 1;
        }
    }
    if (count == 0) return "en";

    std::string code(fields[0]);
    for (char& c : code) c = lower(c);
    if (!std::binary_search(std::begin(kLanguageCodes), std::end(kLanguageCodes), code))
        return "en";
    if (count == 1) return code;
    code.push_back('_');
    for (char c : fields[1]) code.push_back(upper(c));
    return code;
}

std::string currentLocale() {
    const localeState* s = loadLocale();
    return s != nullptr ? s->key : "en";
}

std::optional<std::string_view> langStatus(Status code) {
    // The range is tested before the sign is turned: -17 gives the last index, 17, and INT32_MIN
    // is refused before a negation that would overflow.
    if (code.Code() > 0 || code.Code() <= -kStatusCount) return std::nullopt;
    int index = -code.Code();
    const localeState* s = loadLocale();
    if (s != nullptr && s->primary != nullptr) return s->primary->status[index];
    return english().status[index];
}

std::string_view langLevel(logLevel level) {
    int index = static_cast<int>(level);
    if (index < 0 || index >= kLevelCount) return "?";
    const localeState* s = loadLocale();
    if (s != nullptr && s->primary != nullptr) return s->primary->levels[index];
    return english().levels[index];
}

std::string_view langSubsys(std::string_view subsys) {
    const localeState* s = loadLocale();
    if (s != nullptr && s->primary != nullptr)
        for (const subsysPair& p : s->primary->subsys)
            if (p.first == subsys) return p.second;
    // English has no subsystem translations.
    return subsys;
}

std::string Status::Error() const {
    // A code without a text still gives something readable: 5 becomes "error(5)" in any locale.
    if (auto text = langStatus(*this)) return std::string(*text);
    return "error(" + std::to_string(code_) + ")";
}

std::string_view String(ObjectType type) {
    // There is no default case: a value outside the enumerators matches nothing and ends at
    // "none", as None does.
    switch (type) {
        case ObjectType::Process:
            return "process";
        case ObjectType::Thread:
            return "thread";
        case ObjectType::Vmo:
            return "vmo";
        case ObjectType::Channel:
            return "channel";
        case ObjectType::Port:
            return "port";
        case ObjectType::Interrupt:
            return "interrupt";
        case ObjectType::Timer:
            return "timer";
        case ObjectType::Event:
            return "event";
        case ObjectType::Job:
            return "job";
        case ObjectType::Log:
            return "log";
        case ObjectType::Socket:
            return "socket";
        case ObjectType::Vmar:
            return "vmar";
        case ObjectType::None:
            break;
    }
    return "none";
}

namespace internal {

void setLocaleForTest(std::string_view locale) {
    // Earlier states stay alive and reachable to the end (a reader may still hold one), so
    // their list is never destroyed either.
    static base::Mutex mu;
    static auto* retired GUARDED_BY(mu) = new std::vector<localeState*>();
    base::MutexLock lock(mu);
    // The key is used as given, without resolveLocale, so "VI" would match no catalogue.
    localeState* next = makeLocale(std::string(locale));
    retired->push_back(current.exchange(next, std::memory_order_acq_rel));
}

}  // namespace internal

}  // namespace zelko::kernel
