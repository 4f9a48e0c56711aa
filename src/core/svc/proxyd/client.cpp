#include "core/svc/proxyd/client.h"

namespace zelko::svc {

namespace {
constexpr std::string_view kService = "proxyd";
}

base::Result<Msg> ProxyCall::exchange(Msg req) {
    CallResult r = caller_.Call(kService, std::move(req));
    // NOTE: a child's router client may report a failed exchange only in the error, with an
    // empty reply; that is no answer, whatever the reply looks like.
    TRY(callOutcome(r));
    return std::move(r.reply);
}

base::Result<void> ProxyCall::Add(std::string_view id, std::string_view listen,
                                  std::string_view backend, std::string_view proto) {
    proxy::Rule rule{std::string(id), std::string(listen), std::string(backend),
                     std::string(proto)};
    TRY(exchange(request(ops::proxyd::kAdd, rule)));
    return {};
}

base::Result<void> ProxyCall::Remove(std::string_view id) {
    TRY(exchange(request(ops::proxyd::kRemove, std::string(id))));
    return {};
}

base::Result<std::vector<proxy::RuleStats>> ProxyCall::List() {
    Msg reply = TRY(exchange(request(ops::proxyd::kList)));
    std::vector<proxy::RuleStats> rules;
    (void)base::json::Unmarshal(reply.Data.str(), rules);
    return rules;
}

}  // namespace zelko::svc
