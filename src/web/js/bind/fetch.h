#pragma once

// The page script's "fetch": one HTTP request made on the calling thread, answered with a
// promise that is already settled when "fetch" returns. A fulfilled promise holds a response
// object with "ok", "status", "statusText", "url", "text" and "json"; every failure is a
// rejection with a plain {"name": "TypeError", "message"} object, never a throw.
//
// Requests go through the page's session on behalf of the page's address, so a page on a
// remote host cannot reach this machine's local services (the fetch package refuses them).

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "web/fetch/fetch.h"
#include "web/fetch/session.h"
#include "web/js/value.h"

namespace zelko::js {

class VM;

// What "fetch" sends its requests through: method, URL, headers and body to a response.
using Requester = std::function<base::Result<fetch::Response>(
    std::string_view method, std::string_view url,
    const std::map<std::string, std::string>& headers, std::string_view body)>;

// The requests of the page at `pageURL`: through `session` (the package's Do, without
// cookies or cache, when it is null), always with the page as the origin, under the
// engine's 20-second limit for the whole exchange.
Requester PageRequester(std::shared_ptr<fetch::Session> session, std::string pageURL);

// The native function to install as the global "fetch" (resource, options) of `vm`; it
// sends through `request`. The caller stores it: vm.global().set("fetch", fetchFn(...)).
Value fetchFn(VM& vm, Requester request);

}  // namespace zelko::js
