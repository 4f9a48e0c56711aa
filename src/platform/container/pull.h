#pragma once

// Pulling an image from a registry that speaks the registry HTTP API v2, with an anonymous
// bearer token, into the store's images/<name>/<tag> as one plain directory tree.

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http.h"

namespace zelko::container {

// Where images come from.
struct Registry {
    std::string tokenURL;  // absolute URL; the token request adds its query
    std::string service;   // the token request's "service"
    std::string apiBase;   // absolute URL without a trailing "/", in front of "/v2/"
    base::http::ClientOptions http;
};

// The registry of ZELKO_REGISTRY_TOKEN_URL, ZELKO_REGISTRY_SERVICE and ZELKO_REGISTRY_URL
// (the public registry's when unset), 300 seconds for each exchange, the system's trust.
Registry RegistryFromEnv();

// Receives one line at each stage of a pull.
using PullProgress = std::function<void(std::string_view line)>;

// Pulls `ref` (name or name:tag) into the store at `storeRoot`: the linux/amd64 image of an
// index, each gzip-compressed layer streamed to a temporary file while it is hashed, checked
// against its digest and extracted into images/<name>/<tag>.partial, which replaces the
// image directory only when every layer is in place. `progress` may be empty. Errors: the
// reference's, the store check's, "auth: ...", "manifest: ...", "no linux/amd64 image in
// <ref>", "platform manifest: ...", "manifest has no layers", "layer <digest>: ...".
base::Result<void> PullImage(const Registry& registry, std::string_view storeRoot,
                             std::string_view ref, const PullProgress& progress);

}  // namespace zelko::container
