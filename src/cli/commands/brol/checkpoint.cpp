// The agent's checkpoints: each file a request changes, recorded as it was before the request
// first touched it, and the /checkpoints, /restore and /review commands built on them.
//
// A record says what the file was: its text (its exact bytes when they are not UTF-8), or that
// it did not exist, or that it could not be read. Only the file service's "not found" answer
// counts as not existing, since putting such a record back deletes the file; a file that could
// not be read for another reason is left in place by a restore, which says why.

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "cli/commands/brol/internal/brol.h"
#include "core/svc/proto.h"

namespace zelko::commands::brol {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr size_t kTaskShown = 50;
constexpr size_t kTaskCut = 47;
constexpr int kReviewContext = 3;
constexpr size_t kReviewLines = 200;

// Whether the file service answered that the path does not exist. A call that did not reach
// the service is not such an answer, whatever its text says.
bool notFoundAnswer(const base::Error& err) {
    if (!base::Is(err, svc::Refused())) return false;
    const std::string& text = err.Message();
    return text.find("not found") != std::string::npos || text.find("no such") != std::string::npos;
}

// What a file holds now, as exactly as the file service can tell.
struct fileState {
    std::optional<std::string> text;   // nothing: it does not exist
    bool lossy = false;                // `text` stands for bytes that are not UTF-8
    std::optional<std::string> error;  // it could not be read, and why
};

// Reads a file as text and, when the text shows replaced bytes, again as bytes, so that a file
// that is not UTF-8 is kept as it is. When the bytes cannot be had the text is kept, marked
// lossy.
fileState readState(Env env, std::string_view path) {
    auto text = agentReadFile(env.sh, path);
    if (!text.ok()) {
        if (notFoundAnswer(text.error())) return {};
        return {std::nullopt, false, text.error().Message()};
    }
    if (text.value().find(kReplacement) == std::string::npos)
        return {std::move(text).value(), false, std::nullopt};
    auto bytes = env.sh.fs().ReadBinary(path);
    if (bytes.ok()) return {std::move(bytes).value(), false, std::nullopt};
    return {std::move(text).value(), true, std::nullopt};
}

// Puts back what the checkpoint recorded for `path`; a path that could not be read when it
// was recorded is refused, since its state before the change is unknown.
base::Result<void> putBackRecorded(Env env, const checkpoint& cp, const std::string& path) {
    if (auto it = cp.unreadable.find(path); it != cp.unreadable.end()) {
        return base::Error::New(base::Sprintf(
            "it could not be read before the change (%s), so it is left as it is", it->second));
    }
    auto it = cp.orig.find(path);
    return brolPutBack(env, path, it == cp.orig.end() ? std::nullopt : it->second);
}

void printDim(Env env, std::string_view text) {
    env.sh.printf("%s%s%s\n", kDim, text, kReset);
}

void printLossy(Env env, std::string_view path) {
    env.sh.printf(
        "%s  %s was put back from a lossy copy: bytes that were not UTF-8 are now U+FFFD%s\n",
        kYellow, path, kReset);
}

// The listing's file column: the paths in first-change order, each copy that is not exact
// marked.
std::string listedPaths(const checkpoint& cp) {
    std::vector<std::string> shown;
    for (const std::string& path : cp.order) {
        if (cp.unreadable.count(path)) {
            shown.push_back(path + " (not recorded: unreadable)");
        } else if (cp.lossy.count(path)) {
            shown.push_back(path + " (lossy copy)");
        } else {
            shown.push_back(path);
        }
    }
    return base::strings::Join(shown, ", ");
}

}  // namespace

void brolSnapshot(Env env, std::string_view path) {
    brolSession& s = env.s;
    checkpoint* cp = s.current();
    if (cp == nullptr) {
        checkpoint fresh;
        fresh.request = s.request;
        fresh.task = s.task;
        s.checkpoints.push_back(std::move(fresh));
        cp = &s.checkpoints.back();
    }
    const std::string key(path);
    // The first capture within a request wins.
    if (cp->orig.count(key)) return;
    fileState st = readState(env, key);
    if (st.error) cp->unreadable[key] = *st.error;
    if (st.lossy) cp->lossy.insert(key);
    cp->orig[key] = std::move(st.text);
    cp->order.push_back(key);
}

base::Result<void> brolPutBack(Env env, std::string_view path,
                               const std::optional<std::string>& text) {
    if (text) {
        // Bytes that are not UTF-8 were read as bytes and go back the same way; text goes back
        // as the tools write it.
        if (!base::utf8::Valid(*text)) return env.sh.fs().WriteBinary(path, *text);
        return agentWriteFile(env.sh, path, *text);
    }
    if (auto st = env.sh.fs().Stat(path); st.ok() && st.value().IsDir) {
        return base::Error::New(base::Sprintf(
            "%s is a directory now and was not there before; it is left in place", path));
    }
    auto removed = env.sh.fs().Remove(path);
    if (removed.ok() || notFoundAnswer(removed.error())) return {};
    return removed;
}

void brolListCheckpoints(Env env) {
    if (env.s.checkpoints.empty()) {
        printDim(env, "  no checkpoints — the agent has not changed any file yet");
        return;
    }
    for (const checkpoint& cp : env.s.checkpoints) {
        std::string task = cp.task;
        if (task.size() > kTaskShown) task = task.substr(0, kTaskCut) + "...";
        env.sh.printf("  #%-3d %-52q %s\n", cp.request, task, listedPaths(cp));
    }
}

void brolRestore(Env env, int64_t n) {
    brolSession& s = env.s;
    if (s.checkpoints.empty()) {
        printDim(env, "  nothing to restore");
        return;
    }
    if (n == 0) n = s.checkpoints.back().request;
    std::vector<checkpoint> kept, chosen;
    for (checkpoint& cp : s.checkpoints) (cp.request < n ? kept : chosen).push_back(std::move(cp));
    if (chosen.empty()) {
        s.checkpoints = std::move(kept);
        env.sh.printf("  no checkpoint at or after #%d\n", n);
        return;
    }

    std::set<std::string> restored;
    std::vector<std::string> failures;
    // Whether each path's last put-back, the one it ends in, came from a lossy copy.
    std::map<std::string, bool> finalLossy;
    for (auto cp = chosen.rbegin(); cp != chosen.rend(); ++cp) {
        for (auto path = cp->order.rbegin(); path != cp->order.rend(); ++path) {
            auto r = putBackRecorded(env, *cp, *path);
            if (!r.ok()) {
                failures.push_back(*path + ": " + r.error().Message());
                continue;
            }
            restored.insert(*path);
            finalLossy[*path] = cp->lossy.count(*path) > 0;
        }
    }
    s.checkpoints = std::move(kept);

    const std::vector<std::string> sorted(restored.begin(), restored.end());
    const std::string list = base::strings::Join(sorted, ", ");
    env.sh.printf("%s  restored to before #%d: %s%s\n", kGreen, n, list, kReset);
    for (const std::string& f : failures)
        env.sh.printf("%s  could not restore %s%s\n", kRed, f, kReset);
    for (const auto& [path, lossy] : finalLossy) {
        if (lossy) printLossy(env, path);
    }
    if (!restored.empty()) {
        s.notes.push_back(base::Sprintf(
            "[Note: the user restored these files to how they were before request #%d; your "
            "later changes to them are gone: %s]",
            n, list));
    }
}

void brolReview(Env env, lineSource& lines) {
    brolSession& s = env.s;
    if (s.checkpoints.empty()) {
        printDim(env, "  no changes to review");
        return;
    }
    checkpoint& cp = s.checkpoints.back();
    const std::vector<std::string> order = cp.order;
    std::vector<std::string> rejected;
    for (const std::string& path : order) {
        env.sh.printf("\n%s── %s%s\n", kCyan, path, kReset);
        if (auto it = cp.unreadable.find(path); it != cp.unreadable.end()) {
            printDim(env,
                     base::Sprintf("  (not recorded: it could not be read before the change: %s)",
                                   it->second));
            continue;
        }
        auto rec = cp.orig.find(path);
        const std::string before =
            rec != cp.orig.end() && rec->second ? *rec->second : std::string();
        const std::string now = readState(env, path).text.value_or("");
        if (before == now) {
            printDim(env, "  (unchanged now)");
            continue;
        }
        // Bytes that are not UTF-8 are shown as U+FFFD; the comparison above used them as
        // they are.
        env.sh.print(base::utf8::ToValid(
            colorHunks(unifiedDiff(before, now, kReviewContext), kReviewLines)));
        if (cp.lossy.count(path)) {
            env.sh.printf(
                "%s  the copy from before is lossy: bytes that were not UTF-8 are U+FFFD in it%s\n",
                kYellow, kReset);
        }
        env.sh.print("  keep this change? [Y/n] ");
        const lineResult answer = lines.next();
        // The end of input ends the review; the files already put back are still told.
        if (!answer.ok) break;
        const std::string word = base::strings::ToLowerASCII(base::strconv::TrimSpace(answer.text));
        if (word != "n" && word != "no") continue;

        auto r = putBackRecorded(env, cp, path);
        if (!r.ok()) {
            env.sh.printf("%s  could not reject: %v%s\n", kRed, r.error(), kReset);
            continue;
        }
        cp.orig.erase(path);
        cp.lossy.erase(path);
        if (auto at = std::find(cp.order.begin(), cp.order.end(), path); at != cp.order.end())
            cp.order.erase(at);
        rejected.push_back(path);
        printDim(env, "  rejected — file put back");
    }
    if (!rejected.empty()) {
        s.notes.push_back(
            "[Note: in review the user rejected your changes to these files, which are back as "
            "they were: " +
            base::strings::Join(rejected, ", ") + "]");
    }
}

}  // namespace zelko::commands::brol
