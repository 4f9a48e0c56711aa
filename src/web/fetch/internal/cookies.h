#pragma once

// An in-memory cookie store by RFC 6265, without a public-suffix list: a Domain attribute
// naming a bare top-level name or set from an IP address is refused instead.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"
#include "base/thread_annotations.h"

namespace zelko::fetch::internal {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The seconds since 1970 that a cookie date names, or none when it does not parse.
std::optional<int64_t> parseCookieDate(std::string_view text);

class Jar {
  public:
    explicit Jar(WallClock clock = std::chrono::system_clock::now) : clock_(std::move(clock)) {}

    // Takes in the Set-Cookie values of a response to `url`; bad ones are dropped.
    void SetCookies(const base::http::URL& url, const std::vector<std::string>& lines)
        EXCLUDES(mu_);
    // The Cookie header value for a request to `url`, "" when none applies.
    std::string Cookies(const base::http::URL& url) EXCLUDES(mu_);

  private:
    struct Cookie {
        std::string name;
        std::string value;
        std::string domain;
        std::string path;
        bool hostOnly = true;
        bool secure = false;
        bool persistent = false;
        int64_t expires = 0;   // seconds since 1970, when persistent
        uint64_t created = 0;  // creation order, kept when a cookie is replaced
    };

    void setOneLocked(const base::http::URL& url, std::string_view line, int64_t now) REQUIRES(mu_);

    const WallClock clock_;
    base::Mutex mu_;
    std::vector<Cookie> cookies_ GUARDED_BY(mu_);
    uint64_t nextCreated_ GUARDED_BY(mu_) = 0;
};

}  // namespace zelko::fetch::internal
