// Stand-ins for functions of the package's other parts that are not on main yet; each goes
// as soon as the real one lands.

#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/brol/internal/brol.h"
#include "cli/commands/brol/standins_testing.h"

namespace zelko::brol {
bool MentionsKey(std::string_view text) {
    std::string t(text);
    for (size_t at; (at = t.find("/./")) != std::string::npos;) t.replace(at, 3, "/");
    for (size_t at; (at = t.find("//")) != std::string::npos;) t.replace(at, 2, "/");
    for (const char* s :
         {"etc/dezaru", "etc/brol", "apikey", ".zelko", "ssh_host_key", "wifi.json"})
        if (t.find(s) != std::string::npos) return true;
    return false;
}
}  // namespace zelko::brol

namespace zelko::commands::brol {

bool standinSnapshotRecords = true;

void brolSnapshot(Env env, std::string_view path) {
    if (env.s.current() == nullptr)
        env.s.checkpoints.push_back(checkpoint{env.s.request, env.s.task, {}, {}, {}});
    checkpoint& cp = *env.s.current();
    const std::string p(path);
    if (!standinSnapshotRecords || cp.orig.count(p) != 0) return;
    auto text = env.sh.fs().ReadFile(p);
    if (text.ok()) {
        cp.orig[p] = text.value();
    } else if (!env.sh.fs().Stat(p).ok()) {
        cp.orig[p] = std::nullopt;
    } else {
        return;
    }
    cp.order.push_back(p);
}

dezaru::ToolResult brolFetchRules(Env env, const std::vector<std::string>& names) {
    std::string text, missing;
    for (const std::string& n : names) {
        bool found = false;
        for (const brolRule& r : env.s.rules) {
            if (r.name != n) continue;
            if (!text.empty()) text += "\n\n";
            text += r.body;
            found = true;
        }
        if (!found) missing += (missing.empty() ? "" : ", ") + n;
    }
    if (missing.empty()) return {text, std::nullopt};
    return {text, base::Error::New("no rule named " + missing)};
}

}  // namespace zelko::commands::brol
