/*
 * Sends each operation to the store service through the caller and decodes the reply into its
 * typed result, and stores objects over HTTP. The typed calls share one service name and differ in
 * the operation number, the result type and, for a listing of the past, the time sent along.
 * PutObject is built on SendObject, which passes on whatever the store answers, and turns every
 * status but 201 into an error.
 */
#include "core/svc/morv/client.h"

#include <cstdlib>
#include <string>

#include "base/fmt.h"
#include "base/strconv.h"

namespace zelko::svc {

namespace {

constexpr std::string_view kService = "morv";

}  // namespace

base::Result<MorvStatus> MorvClient::Status() {
    return callFor<MorvStatus>(caller_, kService, request(ops::morv::kStatus));
}

base::Result<MorvStatus> MorvClient::Start() {
    return callFor<MorvStatus>(caller_, kService, request(ops::morv::kStart));
}

base::Result<MorvStatus> MorvClient::Stop() {
    return callFor<MorvStatus>(caller_, kService, request(ops::morv::kStop));
}

base::Result<objstore::ScrubReport> MorvClient::Scrub() {
    return callFor<objstore::ScrubReport>(caller_, kService, request(ops::morv::kScrub));
}

base::Result<std::vector<MorvObject>> MorvClient::AsOf(int64_t unixSeconds) {
    return callFor<std::vector<MorvObject>>(caller_, kService,
                                            request(ops::morv::kAsOf, unixSeconds));
}

base::Result<base::http::Response> SendObject(const base::http::Client& client,
                                              std::string_view baseURL, std::string_view bucket,
                                              std::string_view key, std::string_view data) {
    // Bucket and key go into the path as given; the names the store accepts hold no character that
    // needs escaping.
    base::http::Request r{
        "PUT",
        std::string(baseURL) + "/o/" + std::string(bucket) + "/" + std::string(key),
        {},
        std::string(data)};
    // With the variable unset or empty, the request goes out without the header.
    if (const char* t = std::getenv("ZELKO_MORV_TOKEN"); t && *t)
        r.headers.emplace_back(std::string(kMorvAuthHeader), std::string("Bearer ") + t);
    return client.Do(r);
}

base::Result<void> PutObject(std::string_view baseURL, std::string_view bucket,
                             std::string_view key, std::string_view data) {
    auto resp = TRY(SendObject(base::http::Client(), baseURL, bucket, key, data));
    if (resp.status != 201)
        return base::Error::New(base::Sprintf("morv: put %s/%s: %d %s", bucket, key, resp.status,
                                              std::string(base::strconv::TrimSpace(resp.body))));
    return {};
}

}  // namespace zelko::svc
