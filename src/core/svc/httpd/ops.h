#pragma once

// The operation numbers of "httpd", the web server, and the records they carry; the service
// and its clients name them here.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/json.h"

namespace zelko::svc {

namespace ops::httpd {

inline constexpr uint32_t kStart = 600;    // start argument in, HTTPDStatus out
inline constexpr uint32_t kStop = 601;     // {"status": "stopped"}
inline constexpr uint32_t kStatus = 602;   // HTTPDStatus
inline constexpr uint32_t kRequest = 603;  // a simulated request: HTTPRequest in, HTTPResponse out
inline constexpr uint32_t kLog = 604;      // the in-memory access log, oldest first

}  // namespace ops::httpd

// What a start sets; a missing "port" or empty "root" keeps the current one.
struct HTTPDStartArg {
    std::optional<int64_t> Port;
    std::string Root;
    bool Disk = false;
    std::string Cert;
    std::string Key;
    int64_t RedirectPort = 0;
    std::string Log;
    int64_t LogMax = 0;
    std::optional<int64_t> LogKeep;
};
ZELKO_JSON_FIELDS(HTTPDStartArg, (Port, "port", OmitEmpty), (Root, "root"), (Disk, "disk"),
                  (Cert, "cert"), (Key, "key"), (RedirectPort, "redirect_port"), (Log, "log"),
                  (LogMax, "log_max"), (LogKeep, "log_keep", OmitEmpty))

struct HTTPDStatus {
    bool Running = false;
    int64_t Port = 0;
    std::string Root;
    std::string Uptime;
    int64_t Requests = 0;
    bool Disk = false;
    bool TLS = false;
    bool operator==(const HTTPDStatus&) const = default;
};
ZELKO_JSON_FIELDS(HTTPDStatus, (Running, "running"), (Port, "port"), (Root, "root"),
                  (Uptime, "uptime"), (Requests, "requests"), (Disk, "disk", OmitEmpty),
                  (TLS, "tls", OmitEmpty))

struct HTTPDRequest {
    std::string Method;
    std::string Path;
    std::map<std::string, std::string> Headers;
    std::string Body;
    int64_t Port = 0;
};
ZELKO_JSON_FIELDS(HTTPDRequest, (Method, "method"), (Path, "path"), (Headers, "headers"),
                  (Body, "body"), (Port, "port"))

struct HTTPDResponse {
    int64_t Status = 0;
    std::string StatusText;
    std::map<std::string, std::string> Headers;
    std::string Body;
    bool operator==(const HTTPDResponse&) const = default;
};
ZELKO_JSON_FIELDS(HTTPDResponse, (Status, "status"), (StatusText, "status_text"),
                  (Headers, "headers"), (Body, "body"))

// One request as the access log keeps it.
struct HTTPDLogEntry {
    std::string Time;  // "07/Mar/2026:09:05:01", local time
    std::string Method;
    std::string Path;
    int64_t Status = 0;
    int64_t Size = 0;
    bool operator==(const HTTPDLogEntry&) const = default;
};
ZELKO_JSON_FIELDS(HTTPDLogEntry, (Time, "time"), (Method, "method"), (Path, "path"),
                  (Status, "status"), (Size, "size"))

struct HTTPDStopped {
    std::string Status = "stopped";
};
ZELKO_JSON_FIELDS(HTTPDStopped, (Status, "status"))

}  // namespace zelko::svc
