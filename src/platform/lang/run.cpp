#include "platform/lang/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <exception>

#include "base/io.h"
#include "base/sync.h"
#include "platform/lang/parser.h"
#include "platform/lang/token.h"

namespace zelko::lang {

namespace {

// The reader's stack: it only copies bytes.
constexpr size_t kReaderStack = size_t{256} << 10;

base::Result<void> runScript(std::string_view source, base::Writer& out, const RunLimits& limits,
                             const std::function<void(Interpreter&)>& prepare) {
    auto toks = TRY(Tokenize(source));
    auto program = TRY(Parse(std::move(toks)));
    auto in = NewInterpreter();
    in->SetStdout(&out);
    in->SetLimits(limits);
    if (prepare) prepare(*in);
    TRY(in->Run(program));
    return {};
}

}  // namespace

RunOutput runBuffer(std::string_view source) {
    RunLimits limits;
    limits.timeLimit = kRunBufferTimeLimit;
    return runBuffer(source, limits);
}

RunOutput runBuffer(std::string_view source, const RunLimits& limits) {
    return internal::RunCaptured(source, limits, nullptr);
}

RunOutput internal::RunCaptured(std::string_view source, const RunLimits& limits,
                                const std::function<void(Interpreter&)>& prepare) {
    // 1. The pipe the script's standard output goes to.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {"", false};
    const int readEnd = fds[0], writeEnd = fds[1];

    // 2. The reader drains the pipe beside the run, so a script that prints more than the
    // pipe holds never blocks, and hands over everything at the end.
    base::Chan<std::string> printed(1);
    auto reader = base::Task::Start(
        "tv-run-reader",
        [readEnd, &printed](base::CancelToken&) {
            std::string text;
            char buf[4096];
            for (;;) {
                ssize_t n = ::read(readEnd, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                text.append(buf, static_cast<size_t>(n));
            }
            ::close(readEnd);
            (void)printed.Send(std::move(text));
        },
        kReaderStack);
    if (!reader.ok()) {
        ::close(readEnd);
        ::close(writeEnd);
        return {"", false};
    }

    // 3. The script, on the caller's task; a fault becomes the run's error.
    std::string failure;
    bool ok = true;
    {
        base::FdWriter out(writeEnd);
        try {
            auto r = runScript(source, out, limits, prepare);
            if (!r.ok()) {
                ok = false;
                failure = r.error().Message();
            }
        } catch (const std::exception& e) {
            ok = false;
            failure = std::string("panic: ") + e.what();
        } catch (...) {
            ok = false;
            failure = "panic: unknown fault";
        }
    }

    // 4. The end of the output, then what was printed.
    ::close(writeEnd);
    std::string text = printed.Recv().value_or("");
    reader.value().Join();

    // 5. The error follows the output on a line of its own.
    if (ok) return {std::move(text), true};
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += failure;
    return {std::move(text), false};
}

RunOutput RunBuffer(const std::vector<std::string>& lines) {
    std::string src;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) src += '\n';
        src += lines[i];
    }
    return runBuffer(src);
}

}  // namespace zelko::lang
