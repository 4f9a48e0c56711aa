// Runs the web server as boot builds it (settings from the environment) over a file tree of
// its own. Each line of standard input is a start argument; the answer is "ok " and the
// status or "err " and the refusal. The server stops when standard input ends.
#include <cstdio>
#include <iostream>
#include <string>

#include "core/svc/fshost/fshost.h"
#include "core/svc/httpd/httpd.h"
#include "core/svc/httpd/ops.h"

namespace {

// Reaches the file host of this program.
class fsCaller final : public zelko::svc::Caller {
  public:
    explicit fsCaller(zelko::svc::Service& fs) : fs_(fs) {}
    zelko::svc::CallResult Call(std::string_view service, zelko::svc::Msg m) override {
        zelko::svc::CallResult r;
        if (service == "fshost")
            r.reply = fs_.Handle(std::move(m));
        else
            r.reply.Err = "service not found: " + std::string(service);
        return r;
    }

  private:
    zelko::svc::Service& fs_;
};

}  // namespace

int main() {
    namespace svc = zelko::svc;
    auto fs = svc::NewFsHost();
    fsCaller caller(*fs);
    std::unique_ptr<svc::Service> httpd = svc::NewHTTPD(&caller);
    std::string line;
    while (std::getline(std::cin, line)) {
        svc::Msg m;
        m.Ordinal = svc::ops::httpd::kStart;
        if (!line.empty()) m.Data = zelko::base::json::RawJSON(line);
        svc::Msg r = httpd->Handle(std::move(m));
        if (r.Err.empty())
            std::printf("ok %s\n", r.Data.str().c_str());
        else
            std::printf("err %s\n", r.Err.c_str());
        std::fflush(stdout);
    }
    svc::Msg r = httpd->Handle(svc::request(svc::ops::httpd::kStop));
    std::printf("%s\n", r.Data.str().c_str());
    return 0;
}
