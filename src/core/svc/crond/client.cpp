#include "core/svc/crond/client.h"

namespace zelko::svc {

namespace {
constexpr std::string_view kService = "crond";
}

base::Result<std::vector<CronJob>> CronClient::List() {
    // The service reads no argument; the empty string is what the shell has always sent.
    return callFor<std::vector<CronJob>>(caller_, kService,
                                         request(ops::crond::kList, std::string()));
}

base::Result<CronJob> CronClient::Add(std::string_view user, std::string_view schedule,
                                      std::string_view command) {
    return callFor<CronJob>(
        caller_, kService,
        request(ops::crond::kAdd,
                cronAddArg{std::string(user), std::string(schedule), std::string(command)}));
}

base::Result<std::string> CronClient::Remove(int64_t id) {
    return callFor<std::string>(caller_, kService, request(ops::crond::kRemove, id));
}

}  // namespace zelko::svc
