/*
 * Starts a scripted model server as a child process and gives tests its address and its request
 * log. The constructor returns once the child has written its port, so URL is usable at once; the
 * log is read afresh on each call. The free functions build the script as plain JSON text from the
 * inside out: event pieces go into Entry, and entries go into Script. Each object works in its own
 * temporary directory, so several servers can run side by side.
 */
#pragma once

// Tests and benchmarks only: runs tests/integration/model_server.py on loopback with a script,
// reads back what it logged, and builds script entries.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"

extern char** environ;

namespace zelko::dezaru::testing {

// A model server of its own, started from a script text (the JSON of model_server.py's
// docstring) or with --echo; stopped with SIGTERM when the object goes.
class ModelServer {
  public:
    ModelServer(const std::string& serverPath, const std::string& script, bool echo = false) {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/dezaru-model-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
        dir_ = tmpl;
        const std::string scriptPath = dir_ + "/script.json";
        if (!echo) std::ofstream(scriptPath) << script;
        portFile_ = dir_ + "/port";
        log_ = dir_ + "/log.jsonl";
        std::vector<std::string> args = {"python3", serverPath};
        // In echo mode the script text itself is the argument and no script file is written.
        if (echo) {
            args.insert(args.end(), {"--echo", script});
        } else {
            args.insert(args.end(), {"--script", scriptPath});
        }
        args.insert(args.end(), {"--port-file", portFile_, "--log", log_});
        std::vector<char*> argv;
        // These pointers lead into the strings of args, which must not change or go away before
        // the spawn. The null added below ends the list.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("spawn model server");
        }
        // Up to 500 tries with 10 ms between them give the server about five seconds. A missing,
        // empty or zero port file just means another try.
        for (int i = 0; i < 500; ++i) {
            std::ifstream in(portFile_);
            int port = 0;
            if (in >> port && port > 0) {
                port_ = port;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        throw std::runtime_error("model server did not start");
    }
    ~ModelServer() {
        ::kill(pid_, SIGTERM);
        // Waiting reaps the child and makes sure it has stopped using its files before they are
        // deleted.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // rmdir removes only an empty directory, so the files must go first. In echo mode there is
        // no script.json, and that failed remove is ignored.
        std::remove(portFile_.c_str());
        std::remove(log_.c_str());
        std::remove((dir_ + "/script.json").c_str());
        ::rmdir(dir_.c_str());
    }
    // A copy would signal the same process and delete the same directory a second time.
    ModelServer(const ModelServer&) = delete;
    ModelServer& operator=(const ModelServer&) = delete;

    std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The raw log text (what a reader of the log file would see).
    std::string LogText() const {
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Every logged request, decoded.
    std::vector<base::json::Value> Requests() const {
        std::vector<base::json::Value> out;
        std::istringstream lines(LogText());
        for (std::string line; std::getline(lines, line);) {
            auto v = base::json::Parse(line);
            // A line that does not parse, such as one still being written, is left out without an
            // error.
            if (v.ok()) out.push_back(std::move(v).value());
        }
        return out;
    }

  private:
    std::string dir_, portFile_, log_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// Pieces of a Messages API script, each one JSON text.
inline std::string Quote(std::string_view s) {
    // Escapes through the JSON writer, so quotes and line breaks in test text cannot break the
    // script.
    base::json::Writer w;
    w.String(s);
    return w.Text();
}
// The arguments become the input and cache read counts, with output fixed at 1 until MessageDelta
// gives the final figure.
inline std::string MessageStart(int input = 1, int cacheRead = 0) {
    return R"({"type":"message_start","message":{"id":"msg_t","type":"message","role":"assistant","content":[],"usage":{"input_tokens":)" +
           std::to_string(input) + R"(,"cache_read_input_tokens":)" + std::to_string(cacheRead) +
           R"(,"output_tokens":1}}})";
}
// Returns three events joined by commas, not an array: start, one delta with the whole text, and
// stop. Entry can therefore take it as a single item.
inline std::string TextBlock(int index, std::string_view text) {
    const std::string i = std::to_string(index);
    return R"({"type":"content_block_start","index":)" + i +
           R"(,"content_block":{"type":"text","text":""}}, {"type":"content_block_delta","index":)" +
           i + R"(,"delta":{"type":"text_delta","text":)" + Quote(text) +
           R"(}}, {"type":"content_block_stop","index":)" + i + "}";
}
// The input is JSON text and is quoted once more, because partial_json is a string: {"a":1} is
// sent as "{\"a\":1}". It may be broken on purpose to test bad arguments.
inline std::string ToolBlock(int index, std::string_view id, std::string_view name,
                             std::string_view input) {
    const std::string i = std::to_string(index);
    return R"({"type":"content_block_start","index":)" + i +
           R"(,"content_block":{"type":"tool_use","id":)" + Quote(id) + R"(,"name":)" +
           Quote(name) + R"(,"input":{}}}, {"type":"content_block_delta","index":)" + i +
           R"(,"delta":{"type":"input_json_delta","partial_json":)" + Quote(input) +
           R"(}}, {"type":"content_block_stop","index":)" + i + "}";
}
// Adds message_stop as well, so this goes last in an Entry.
inline std::string MessageDelta(std::string_view stop, int output = 1) {
    return R"({"type":"message_delta","delta":{"stop_reason":)" + Quote(stop) +
           R"(},"usage":{"output_tokens":)" + std::to_string(output) +
           R"(}}, {"type":"message_stop"})";
}
// One scripted Messages reply of the given events (JSON texts joined by commas), with
// `extra` members (such as a cut or delays) added to the entry.
inline std::string Entry(std::initializer_list<std::string> events, std::string_view extra = "") {
    std::string out = R"({"protocol":"messages","events":[)";
    bool first = true;
    for (const auto& e : events) {
        if (!first) out += ",";
        out += e;
        first = false;
    }
    out += "]";
    // Give extra without a leading comma, for example "delays_ms":{"1":5000}.
    if (!extra.empty()) out += "," + std::string(extra);
    return out + "}";
}
inline std::string TextReply(std::string_view text, std::string_view stop = "end_turn") {
    return Entry({MessageStart(), TextBlock(0, text), MessageDelta(stop)});
}
// A script of the given entries.
inline std::string Script(const std::vector<std::string>& entries) {
    std::string out = R"({"replies":[)";
    for (size_t i = 0; i < entries.size(); ++i) out += (i ? ",\n" : "") + entries[i];
    return out + "]}";
}

}  // namespace zelko::dezaru::testing
