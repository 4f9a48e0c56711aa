// The agent's twelve base tools: command lines, the state of the machine, files through the
// file service and containers. Each run operation holds the session (Env) and keeps nothing of
// its own between calls.
//
// Where a command the tool runs fails, the tool says so: the model gets the command's output
// and an error with its status, also for the fixed batches (system_status and the like),
// whose text alone would read as a success.

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/brol/policy.h"
#include "base/fmt.h"
#include "base/utf8.h"
#include "cli/commands/brol/internal/brol.h"

namespace zelko::commands::brol {

namespace {

using base::json::Value;
using dezaru::Tool;
using dezaru::ToolResult;

constexpr int64_t kDefaultLines = 250;
constexpr int64_t kMaxLines = 750;
constexpr int64_t kDefaultLogLines = 100;
constexpr int64_t kMaxLogLines = 500;

// One property of a schema: its type and description.
struct prop {
    std::string_view name;
    std::string_view type;
    std::string description;
};

Value schema(const std::vector<prop>& props, const std::vector<std::string_view>& required) {
    Value properties = Value::Object();
    for (const prop& p : props) {
        Value one = Value::Object();
        one.Set("type", Value::String(std::string(p.type)));
        one.Set("description", Value::String(p.description));
        if (p.type == "array") {
            Value items = Value::Object();
            items.Set("type", Value::String("string"));
            one.Set("items", std::move(items));
        }
        properties.Set(std::string(p.name), std::move(one));
    }
    Value req = Value::Array();
    for (std::string_view name : required) req.Push(Value::String(std::string(name)));
    Value s = Value::Object();
    s.Set("type", Value::String("object"));
    s.Set("properties", std::move(properties));
    s.Set("required", std::move(req));
    return s;
}

// The text member `key` of the input; empty when it is missing or not a text.
std::string text(const Value& input, std::string_view key) {
    const Value* v = input.Find(key);
    return v != nullptr && v->IsString() ? v->Text() : std::string();
}

// The number member `key` cut toward zero, `def` when it is missing or not a number; values
// beyond the 64-bit range are held at its ends.
int64_t integer(const Value& input, std::string_view key, int64_t def) {
    const Value* v = input.Find(key);
    if (v == nullptr || !v->IsNumber()) return def;
    auto d = v->AsDouble();
    if (!d.ok() || std::isnan(*d)) return def;
    const double cut = std::trunc(*d);
    if (cut >= 9.0e18) return std::numeric_limits<int64_t>::max();
    if (cut <= -9.0e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(cut);
}

ToolResult ok(std::string output) {
    return {std::move(output), std::nullopt};
}

ToolResult failed(std::string output, std::string err) {
    return {std::move(output), base::Error::New(std::move(err))};
}

ToolResult fromStatus(CapturedRun run) {
    if (run.status == 0) return ok(std::move(run.output));
    return failed(std::move(run.output), base::Sprintf("exit status %d", run.status));
}

// A file's lines: none for an empty text, else split at "\n" after one final "\n" is dropped.
std::vector<std::string_view> fileLines(std::string_view text) {
    std::vector<std::string_view> lines;
    if (text.empty()) return lines;
    if (text.back() == '\n') text.remove_suffix(1);
    for (;;) {
        const size_t nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Non-overlapping occurrences of `needle` (not empty) in `hay`.
size_t occurrences(std::string_view hay, std::string_view needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string_view::npos;
         at = hay.find(needle, at + needle.size()))
        ++n;
    return n;
}

// The replacement character: where the file service's text has one, the file may hold bytes
// that are not UTF-8, which the text no longer carries.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

ToolResult readFileTool(Env env, const Value& input) {
    const std::string path = resolvePath(env.sh, text(input, "path"));
    if (auto refused = keyGuard(env.sh, path)) return failed("", refused->Message());
    auto view = agentReadRange(env.sh, path, integer(input, "offset", 1),
                               integer(input, "limit", kDefaultLines));
    if (!view.ok()) return failed("", view.error().Message());
    return ok(*view + brolGlobRules(env, path));
}

ToolResult readLogTool(Env env, const Value& input) {
    const std::string source = text(input, "source");
    std::string line;
    if (source == "kernel") {
        line = "dmesg";
    } else if (source == "zelko") {
        line = "klog";
    } else {
        return failed("", "source must be \"kernel\" or \"zelko\"");
    }
    const int64_t n = integer(input, "lines", kDefaultLogLines);
    if (n < 1 || n > kMaxLogLines) return failed("", "lines must be 1-500");
    CapturedRun run = env.sh.runCaptured(line);
    run.output = lastLines(run.output, n);
    return fromStatus(std::move(run));
}

ToolResult serviceStatusTool(Env env, const Value& input) {
    const std::string name = text(input, "name");
    if (!zelko::brol::IsToolName(name))
        return failed("", base::Sprintf("not a service name: %q", name));
    return runFixed(env.sh, {"systemctl status " + name});
}

ToolResult wifiConnectTool(Env env, const Value& input) {
    const std::string iface = text(input, "interface");
    if (!zelko::brol::IsToolName(iface))
        return failed("", base::Sprintf("not an interface name: %q", iface));
    if (!env.sh.Interactive())
        return failed("", "no terminal for the user to type the passphrase in");
    const Args args = {"connect", iface, text(input, "ssid")};
    return fromStatus(env.sh.runTee([&] { env.sh.runNested("brol", "wifi", args); }));
}

ToolResult writeFileTool(Env env, const Value& input) {
    const std::string path = resolvePath(env.sh, text(input, "path"));
    const std::string content = text(input, "content");
    brolSnapshot(env, path);
    if (auto w = agentWriteFile(env.sh, path, content); !w.ok())
        return failed("", w.error().Message());
    return ok(base::Sprintf("wrote %d bytes to %s", content.size(), path) +
              brolGlobRules(env, path));
}

ToolResult editFileTool(Env env, const Value& input) {
    const std::string path = resolvePath(env.sh, text(input, "path"));
    const std::string oldText = text(input, "old_string");
    const std::string newText = text(input, "new_string");
    auto read = agentReadFile(env.sh, path);
    if (!read.ok()) return failed("", read.error().Message());
    std::string content = std::move(read).release_value();
    if (content.find(kReplacement) != std::string::npos) {
        // Written back as text, bytes that are not UTF-8 would become replacement characters
        // all over the file, not only where the edit is.
        auto bytes = env.sh.fs().ReadBinary(path);
        if (!bytes.ok()) return failed("", bytes.error().Message());
        if (!base::utf8::Valid(*bytes))
            return failed("", base::Sprintf("%s is not valid UTF-8 text: edit_file would corrupt "
                                            "its other bytes, so leave this file to the user",
                                            path));
    }
    if (oldText.empty()) return failed("", "old_string is empty");
    const size_t n = occurrences(content, oldText);
    if (n == 0) return failed("", base::Sprintf("old_string not found in %s", path));
    if (n > 1)
        return failed(
            "", base::Sprintf("old_string appears %d times in %s \u2014 add context to make it "
                              "unique",
                              n, path));
    brolSnapshot(env, path);
    content.replace(content.find(oldText), oldText.size(), newText);
    if (auto w = agentWriteFile(env.sh, path, content); !w.ok())
        return failed("", w.error().Message());
    return ok("edited " + path + brolGlobRules(env, path));
}

}  // namespace

bool ownCommand(const CommandContext& sh, std::string_view name) {
    if (sh.isFunction(name) || sh.aliasFor(name).has_value()) return false;
    // which and type report git as a program of PATH, since a host program of that name
    // exists, but the session always runs its own.
    return sh.isBuiltin(name) || name == "git";
}

bool lineIsReadOnly(CommandContext& sh, std::string_view line) {
    // Each path word is also judged where its links lead, as the file tools' key guard does.
    const zelko::brol::LineShell shell{
        [&sh](std::string_view name) { return ownCommand(sh, name); }, sh.cwd(),
        [&sh](std::string_view path) { return followLinks(sh, path); }};
    return zelko::brol::CommandIsReadOnly(line, shell);
}

base::Result<std::string> agentReadRange(CommandContext& sh, std::string_view path, int64_t offset,
                                         int64_t limit) {
    const std::string content = TRY(agentReadFile(sh, path));
    const std::vector<std::string_view> lines = fileLines(content);
    const auto total = static_cast<int64_t>(lines.size());
    if (offset < 1) offset = 1;
    if (lines.empty()) return base::Sprintf("%s: empty file", path);
    if (offset > total)
        return base::Error::New(
            base::Sprintf("offset %d is past the end (%d lines)", offset, total));
    if (limit <= 0) limit = kDefaultLines;
    if (limit > kMaxLines) limit = kMaxLines;
    const int64_t last = std::min(total, offset + limit - 1);
    std::string out = base::Sprintf("%s: lines %d-%d of %d\n", path, offset, last, total);
    for (int64_t i = offset; i <= last; ++i)
        out += base::Sprintf("%6d\t%s\n", i, lines[static_cast<size_t>(i - 1)]);
    if (last < total)
        out += base::Sprintf("[%d more lines \u2014 read_file with offset %d]\n", total - last,
                             last + 1);
    return out;
}

ToolResult runFixed(CommandContext& sh, const std::vector<std::string>& lines) {
    std::string out;
    std::string failures;
    for (const std::string& line : lines) {
        CapturedRun run = sh.runCaptured(line);
        std::string_view shown = run.output;
        while (!shown.empty() && shown.back() == '\n') shown.remove_suffix(1);
        out += base::Sprintf("$ %s\n%s\n", line, shown);
        if (run.status != 0) {
            if (!failures.empty()) failures += "; ";
            failures += base::Sprintf("%s: exit status %d", line, run.status);
        }
    }
    if (failures.empty()) return ok(std::move(out));
    return failed(std::move(out), std::move(failures));
}

std::string lastLines(std::string_view text, int64_t n) {
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    std::vector<std::string_view> pieces;
    for (;;) {
        const size_t nl = text.find('\n');
        pieces.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    const size_t keep = n < 0 ? 0 : static_cast<size_t>(n);
    const size_t from = pieces.size() > keep ? pieces.size() - keep : 0;
    std::string out;
    for (size_t i = from; i < pieces.size(); ++i) {
        if (i > from) out += '\n';
        out += pieces[i];
    }
    return out;
}

std::vector<Tool> dezaruTools(Env env) {
    const std::string image = sandboxImage("");
    std::vector<Tool> tools;
    tools.push_back(
        {"run_command",
         "Run one command line in the Zelko shell (vez) and get back everything it printed and "
         "its exit status. Interactive programs get no input. Read-only commands run "
         "immediately; anything else waits for the user's approval.",
         schema({{"command", "string",
                  "The command line, e.g. `docker ps -a` or `systemctl status httpd`."}},
                {"command"}),
         [env](const base::CancelToken&, const Value& input) {
             return fromStatus(env.sh.runCaptured(text(input, "command")));
         }});
    tools.push_back(
        {"run_in_sandbox",
         "Run a POSIX shell command (`/bin/sh -c`) in a fresh throwaway container and get back "
         "its output and exit status. Nothing persists between calls, and this machine's own "
         "files are not visible. No approval needed. The sandbox has no network unless you set "
         "network, which the user is asked to approve. The image must already be pulled (see "
         "`docker images`); ask the user to pull another one if you need it.",
         schema({{"command", "string",
                  "The shell command, e.g. `apk add --no-cache python3 && python3 -c "
                  "'print(sum(range(10)))'` (with network set: installing needs it)."},
                 {"image", "string", "Image to run in. Default: " + image + "."},
                 {"network", "boolean",
                  "Give this run a network uplink, to install packages or fetch files. The user "
                  "is asked to approve it; without it the sandbox has loopback only. Default "
                  "false."}},
                {"command"}),
         [env](const base::CancelToken&, const Value& input) {
             const std::string command = text(input, "command");
             const Value* net = input.Find("network");
             const bool network = net != nullptr && net->AsBool();
             if (network && !approveSandboxNetwork(env, command))
                 return failed("",
                               "the user denied network for this sandbox run; run it without "
                               "network or ask the user");
             sandboxRun run = runInSandbox(env.sh, text(input, "image"), command, network);
             if (run.err) return ToolResult{std::move(run.output), std::move(run.err)};
             return fromStatus({std::move(run.output), run.status});
         }});
    tools.push_back(
        {"read_file",
         "Read a text file of the Zelko file system as numbered lines: 250 lines from offset "
         "(default line 1), or limit lines (at most 750). Relative paths are resolved against "
         "the shell's current directory.",
         schema({{"path", "string", "File path."},
                 {"offset", "integer", "First line to read, from 1. Default 1."},
                 {"limit", "integer", "How many lines, at most 750. Default 250."}},
                {"path"}),
         [env](const base::CancelToken&, const Value& input) { return readFileTool(env, input); }});
    tools.push_back({"system_status",
                     "Uptime, memory, disk usage and network interfaces of this box in one call. "
                     "Prefer it to run_command for a first look at the box.",
                     schema({}, {}), [env](const base::CancelToken&, const Value&) {
                         return runFixed(env.sh, {"uptime", "free", "df", "ifconfig"});
                     }});
    tools.push_back({"list_containers",
                     "Every container (running and stopped) and every pulled image.",
                     schema({}, {}), [env](const base::CancelToken&, const Value&) {
                         return runFixed(env.sh, {"docker ps -a", "docker images"});
                     }});
    tools.push_back({"ota_status",
                     "Which Zelko build is running, the last update applied, whether a reboot is "
                     "pending, and what is on the boot partition.",
                     schema({}, {}), [env](const base::CancelToken&, const Value&) {
                         return runFixed(env.sh, {"ota status"});
                     }});
    tools.push_back(
        {"read_log",
         "The last lines of the kernel log (source \"kernel\") or the Zelko log (source "
         "\"zelko\").",
         schema({{"source", "string", "\"kernel\" or \"zelko\"."},
                 {"lines", "integer", "How many of the newest lines, 1-500. Default 100."}},
                {"source"}),
         [env](const base::CancelToken&, const Value& input) { return readLogTool(env, input); }});
    tools.push_back(
        {"container_run",
         "Start a container that keeps running on this machine (unlike run_in_sandbox, it is "
         "not removed afterwards). Needs the user's approval. Returns the container id; follow "
         "up with list_containers or `docker logs <id>`.",
         schema({{"image", "string", "A pulled image, e.g. alpine:latest."},
                 {"name", "string", "Container name (letters, digits, . _ -). Optional."},
                 {"args", "array",
                  "The command as an argv list, e.g. [\"/bin/sh\",\"-c\",\"httpd -f\"]. "
                  "Optional: the image default otherwise."}},
                {"image"}),
         [env](const base::CancelToken&, const Value& input) {
             return agentContainerRun(env.sh, input);
         }});
    tools.push_back(
        {"wifi_connect",
         "Connect a Wi-Fi interface to a network. The passphrase is never sent to you: the user "
         "types it on the terminal. Needs the user's approval.",
         schema({{"interface", "string", "Wireless interface, e.g. wlan0."},
                 {"ssid", "string", "Network name."}},
                {"interface", "ssid"}),
         [env](const base::CancelToken&, const Value& input) {
             return wifiConnectTool(env, input);
         }});
    tools.push_back({"service_status", "The status of one Zelko service (systemctl status <name>).",
                     schema({{"name", "string", "Service name, e.g. httpd."}}, {"name"}),
                     [env](const base::CancelToken&, const Value& input) {
                         return serviceStatusTool(env, input);
                     }});
    tools.push_back({"write_file",
                     "Create or overwrite a file with the given content. Needs the user's "
                     "approval. Prefer edit_file for changing part of an existing file.",
                     schema({{"path", "string", "File path."},
                             {"content", "string", "The complete new file content."}},
                            {"path", "content"}),
                     [env](const base::CancelToken&, const Value& input) {
                         return writeFileTool(env, input);
                     }});
    tools.push_back(
        {"edit_file",
         "Replace one exact occurrence of old_string with new_string in a file. old_string "
         "must appear exactly once \u2014 include enough surrounding lines to make it unique. "
         "Needs the user's approval.",
         schema({{"path", "string", "File path."},
                 {"old_string", "string", "Exact text to replace, unique in the file."},
                 {"new_string", "string", "Replacement text."}},
                {"path", "old_string", "new_string"}),
         [env](const base::CancelToken&, const Value& input) { return editFileTool(env, input); }});
    std::vector<Tool> more = brolCursorTools(env);
    for (Tool& t : more) tools.push_back(std::move(t));
    return tools;
}

}  // namespace zelko::commands::brol
