#pragma once

// The clients of "morv": the typed client of its operations, whose errors are the service's
// refusals word for word, and the object PUT of its HTTP API.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "core/svc/morv/ops.h"
#include "core/svc/proto.h"
#include "storage/objstore/store.h"

namespace zelko::svc {

class MorvClient {
  public:
    // `caller` must outlive the client.
    explicit MorvClient(Caller& caller) : caller_(caller) {}
    base::Result<MorvStatus> Status();
    // Starts the HTTP server and the background tasks; the status after the start.
    base::Result<MorvStatus> Start();
    base::Result<MorvStatus> Stop();
    base::Result<objstore::ScrubReport> Scrub();
    // Every bucket as of `unixSeconds`.
    base::Result<std::vector<MorvObject>> AsOf(int64_t unixSeconds);

  private:
    Caller& caller_;
};

// Stores one object through the HTTP API of the store at `baseURL` ("http://127.0.0.1:9000"
// for this machine's), with the credential of ZELKO_MORV_TOKEN. Fails with the status and
// the store's text when the store refuses it.
base::Result<void> PutObject(std::string_view baseURL, std::string_view bucket,
                             std::string_view key, std::string_view data);
// The same PUT through `client`, with the credential of ZELKO_MORV_TOKEN when one is set; the
// store's answer whatever its status.
base::Result<base::http::Response> SendObject(const base::http::Client& client,
                                              std::string_view baseURL, std::string_view bucket,
                                              std::string_view key, std::string_view data);

}  // namespace zelko::svc
