/*
 * Pins the texts and the locale rules seen by callers: status, level, subsystem and object type
 * names, the parsing of locale values and the list of language codes. Tests whose result could
 * depend on the locale construct a LocaleGuard with the key they want before the first lookup. The
 * expected texts are written out again here, so a changed wording in a catalogue has to be changed
 * in both places.
 */
#include "core/kernel/i18n.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/kernel/kernel_testing.h"

namespace zelko::kernel {
namespace {

// Restores English after a test that switches the locale.
struct StatusText {
    int code;
    const char* en;
    const char* vi;
};

const StatusText kStatusTexts[] = {
    {0, "ok", "thành công"},
    {-1, "bad handle", "handle không hợp lệ"},
    {-2, "bad state", "trạng thái không hợp lệ"},
    {-3, "invalid args", "đối số không hợp lệ"},
    {-4, "not found", "không tìm thấy"},
    {-5, "no memory", "hết bộ nhớ"},
    {-6, "access denied", "truy cập bị từ chối"},
    {-7, "already exists", "đã tồn tại"},
    {-8, "not supported", "không được hỗ trợ"},
    {-9, "buffer too small", "bộ đệm quá nhỏ"},
    {-10, "peer closed", "đầu kia đã đóng"},
    {-11, "timed out", "quá thời gian chờ"},
    {-12, "internal error", "lỗi nội bộ"},
    {-13, "should wait", "nên chờ"},
    {-14, "canceled", "đã hủy"},
    {-15, "unavailable", "không khả dụng"},
    {-16, "I/O error", "lỗi nhập/xuất"},
    {-17, "out of range", "giá trị ngoài khoảng cho phép"},
};

TEST(StatusTest, EnglishCatalogue) {
    LocaleGuard locale("en");
    for (const StatusText& t : kStatusTexts) EXPECT_EQ(Status(t.code).Error(), t.en) << t.code;
    // Ties the named constant to its number as well: ShouldWait must be -13 for this text to come
    // out.
    EXPECT_EQ(Status::ShouldWait.Error(), "should wait");
}

TEST(StatusTest, VietnameseCatalogue) {
    LocaleGuard locale("vi");
    for (const StatusText& t : kStatusTexts) EXPECT_EQ(Status(t.code).Error(), t.vi) << t.code;
}

TEST(StatusTest, CodesWithoutTextInEveryLocale) {
    // "fr" has no catalogue, so it takes the English path; the numeric form must be the same there
    // as in the two translated locales.
    for (const char* locale : {"en", "vi", "fr"}) {
        LocaleGuard guard(locale);
        EXPECT_EQ(Status(5).Error(), "error(5)") << locale;
        EXPECT_EQ(Status(-18).Error(), "error(-18)") << locale;
        // The smallest int32 has no positive counterpart, so langStatus must refuse it before it
        // turns the sign to get an index.
        EXPECT_EQ(Status(INT32_MIN).Error(), "error(-2147483648)") << locale;
        EXPECT_FALSE(langStatus(Status(-18)).has_value());
    }
}

TEST(StatusTest, CodeAndIsOK) {
    EXPECT_TRUE(Status::OK.IsOK());
    EXPECT_FALSE(Status::BadHandle.IsOK());
    // Zero alone is success; a positive code is no more OK than a negative one.
    EXPECT_FALSE(Status(3).IsOK());
    EXPECT_EQ(Status::OutOfRange.Code(), -17);
    EXPECT_EQ(Status().Code(), 0);
}

TEST(ObjectTypeTest, Names) {
    // The last two rows, 13 and -1, lie outside the named types and must read as "none", like 0.
    const std::pair<int, const char*> names[] = {
        {0, "none"}, {1, "process"},   {2, "thread"}, {3, "vmo"},   {4, "channel"},
        {5, "port"}, {6, "interrupt"}, {7, "timer"},  {8, "event"}, {9, "job"},
        {10, "log"}, {11, "socket"},   {12, "vmar"},  {13, "none"}, {-1, "none"},
    };
    LocaleGuard locale("vi");  // never translated
    for (const auto& [n, name] : names) EXPECT_EQ(String(static_cast<ObjectType>(n)), name) << n;
}

TEST(LocaleTest, LevelAndSubsystemNames) {
    const char* en[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
    const char* vi[] = {"VẾT", "GỠ LỖI", "THÔNG TIN", "CẢNH BÁO", "LỖI"};
    {
        // The inner block ends this guard before the Vietnamese one is made, so the two never
        // overlap.
        LocaleGuard locale("en");
        for (int l = 0; l < 5; ++l) EXPECT_EQ(langLevel(static_cast<logLevel>(l)), en[l]);
        EXPECT_EQ(langSubsys("kernel"), "kernel");
    }
    LocaleGuard locale("vi");
    for (int l = 0; l < 5; ++l) EXPECT_EQ(langLevel(static_cast<logLevel>(l)), vi[l]);
    // -1 and 5 lie right beside the valid range 0 to 4, where a bound wrong by one would show.
    for (int l : {-1, 5, 7}) EXPECT_EQ(langLevel(static_cast<logLevel>(l)), "?");
    const std::pair<const char*, const char*> subsys[] = {
        {"kernel", "nhân"},
        {"init", "khởi tạo"},
        {"svchost", "chủ dịch vụ"},
        {"fshost", "hệ thống tập tin"},
        {"devmgr", "quản lý thiết bị"},
        {"netstack", "mạng"},
        {"display", "màn hình"},
        {"shell", "shell"},
        {"", ""},
    };
    for (const auto& [in, out] : subsys) EXPECT_EQ(langSubsys(in), out) << in;
}

TEST(LocaleTest, RegionalAndOtherLocalesGetEnglish) {
    // "vi_VN" is a valid key, yet catalogues are matched by the whole key, so it gets English
    // texts and not those of "vi".
    for (const char* locale : {"vi_VN", "fr", ""}) {
        LocaleGuard guard(locale);
        EXPECT_EQ(Status::BadHandle.Error(), "bad handle") << locale;
        EXPECT_EQ(langLevel(logLevel::Info), "INFO") << locale;
        EXPECT_EQ(langSubsys("kernel"), "kernel") << locale;
    }
}

TEST(LocaleTest, ResolveLocale) {
    // Among the rows, "_vi" has an empty first field, which is skipped, and "vie" has a known code
    // only as its beginning, which does not count.
    const std::pair<const char*, const char*> cases[] = {
        {"", "en"},
        {"   ", "en"},
        {"\t\n", "en"},
        {"vi", "vi"},
        {"  VI  ", "vi"},
        {"vi_VN", "vi_VN"},
        {"vi-vn", "vi_VN"},
        {"vi.vn", "vi_VN"},
        {"vi_vn.UTF-8", "vi_VN"},
        {"vi-VN.UTF-8", "vi_VN"},
        {"vi__vn", "vi_VN"},
        {"_vi", "vi"},
        {"vi.", "vi"},
        {"fr", "fr"},
        {"de_DE.utf8", "de_DE"},
        {"bh", "bh"},
        {"xx", "en"},
        {"C", "en"},
        {"C.UTF-8", "en"},
        {"POSIX", "en"},
        {"vie", "en"},
        {"en_US", "en_US"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(resolveLocale(in), out) << '"' << in << '"';
}

TEST(LocaleTest, LanguageCodesAreTheIsoSet) {
    auto codes = languageCodes();
    EXPECT_EQ(codes.size(), 184u);
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
    std::set<std::string_view> unique(codes.begin(), codes.end());
    // The sort check alone would accept equal neighbours; the set drops repeats, so equal sizes
    // prove that each code is listed once.
    EXPECT_EQ(unique.size(), codes.size());
    for (std::string_view c : codes) {
        ASSERT_EQ(c.size(), 2u);
        EXPECT_TRUE(c[0] >= 'a' && c[0] <= 'z' && c[1] >= 'a' && c[1] <= 'z') << c;
    }
    // "sh" is the one code here that must be absent.
    for (const char* c : {"aa", "bh", "en", "vi", "zu", "iu", "sh"})
        EXPECT_EQ(unique.count(c), std::string_view(c) == "sh" ? 0u : 1u) << c;
}

}  // namespace
}  // namespace zelko::kernel
