// Background jobs of one session, and what the job commands see of them (jobs, waitJob,
// killJob).
//
// Lock order: execMu_, then jobMu_, then a job's own lock. No wait blocks under jobMu_ or a
// job's lock.
//
// A command runs as a job through the background column of its registry row; "watch [-n N]
// <line> &" is the language's own job form, which repeats a line.
//
// fg and wait run as commands, so they hold execMu_ while they wait. Only jobs that end when
// killed (JobEnd::WhenKilled, and watch) may take execMu_. So fg and wait never wait on
// them (they say so and fail); every other job ends by itself within kMaxSleep without the
// lock. The waits also stop at an interrupt (interruptJobWaits).

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "base/fmt.h"
#include "base/io.h"
#include "base/strconv.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "cli/shell/registry.h"
#include "cli/shell/shell.h"

namespace zelko::shell {

namespace {

enum class jobState { Running = 0, Stopped = 1, Done = 2 };

std::string_view String(jobState s) {
    switch (s) {
        case jobState::Running:
            return "Running";
        case jobState::Stopped:
            return "Stopped";
        case jobState::Done:
            return "Done";
    }
    return "Unknown";
}

constexpr int64_t kKilledExit = 137;
constexpr int64_t kMaxSleep = 300;  // seconds
// Bounds a watch interval so that it fits a Duration.
constexpr int64_t kMaxWatchInterval = int64_t{1} << 30;  // seconds
constexpr auto kWaitPoll = std::chrono::milliseconds(50);

// A decimal word; anything unreadable is 0.
int64_t decimalOr0(std::string_view word) {
    auto n = base::strconv::ParseInt(word, 10);
    return n.ok() ? n.value() : 0;
}

bool isWatch(const std::vector<std::string>& words) {
    return !words.empty() && words[0] == "watch";
}

// The background form of the command `words` run; none for watch and an empty job.
const Background* backgroundOf(const std::vector<std::string>& words) {
    if (words.empty() || isWatch(words)) return nullptr;
    const Command* row = FindCommand(words[0]);
    return row != nullptr ? &row->background : nullptr;
}

// What a job's command sees of its job: the cancel token kill fires, and the session's lock
// through `run`.
class jobSide final : public JobContext {
  public:
    jobSide(Args args, base::CancelToken& cancel,
            std::function<void(const std::string&, const Args&)> run)
        : args_(std::move(args)), cancel_(cancel), run_(std::move(run)) {}
    const Args& args() const override { return args_; }
    void waitFor(std::chrono::seconds d) override {
        (void)cancel_.WaitFor(std::min(d, std::chrono::seconds(kMaxSleep)));
    }
    void waitUntilKilled() override { cancel_.Wait(); }
    void run(const std::string& name, const Args& args) override { run_(name, args); }

  private:
    const Args args_;
    base::CancelToken& cancel_;
    const std::function<void(const std::string&, const Args&)> run_;
};

std::string joinWords(const std::vector<std::string>& words, size_t from) {
    std::string line;
    for (size_t i = from; i < words.size(); ++i) {
        if (!line.empty()) line += ' ';
        line += words[i];
    }
    return line;
}

}  // namespace

struct Shell::bgJob {
    explicit bgJob(std::string command) : cmd(std::move(command)) {}

    int64_t id = 0;
    const std::string cmd;
    // httpd and watch jobs end only when killed; nothing waits on them.
    bool untilKilled = false;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // The job's own context; Cancel is idempotent.
    base::CancelToken cancel;
    // Closed once, by the task, when it ends.
    base::Chan<bool> done{1};

    base::Mutex mu;
    jobState state GUARDED_BY(mu) = jobState::Running;
    int64_t exit GUARDED_BY(mu) = 0;

    // Last: joined before the members its body uses go.
    base::Task task;
};

void Shell::startBackground(std::string_view cmd) {
    const auto words = splitWords(cmd);
    const Background* form = backgroundOf(words);
    // "ls &" would run nothing, so it is refused; an empty job finishes at once.
    if (!words.empty() && !isWatch(words) && (form == nullptr || form->run == nullptr)) {
        printf("vez: %s: cannot run in the background\n", words[0]);
        lastExit_ = 1;
        return;
    }
    auto job = std::make_shared<bgJob>(std::string(cmd));
    job->untilKilled = isWatch(words) || (form != nullptr && form->end == JobEnd::WhenKilled);

    bgJob* const j = job.get();  // owns the task, so it outlives the body
    int64_t id = 0;
    {
        base::MutexLock lock(jobMu_);
        id = jobSeq_ + 1;
        j->id = id;
        auto body = [this, j](base::CancelToken& stop) {
            // Finishing runs on every way out: an exception ends the job, not the waiters.
            struct finish {
                bgJob& job;
                ~finish() {
                    {
                        base::MutexLock lock(job.mu);
                        if (job.state == jobState::Running) job.state = jobState::Done;
                    }
                    job.done.Close();
                }
            } finishing{*j};
            // The session going away stops the job as kill does.
            const auto hook = stop.OnCancel([j] { j->cancel.Cancel(); });
            struct unhook {
                base::CancelToken& token;
                base::CancelToken::CallbackId id;
                ~unhook() { token.RemoveCallback(id); }
            } unhooking{stop, hook};
            runJob(*j);
        };
        auto task = base::Task::Start(base::Sprintf("vez-job-%d", id), std::move(body));
        if (!task.ok()) {
            printf("vez: cannot start background job: %s\n", task.error().Message());
            lastExit_ = 1;
            return;
        }
        j->task = std::move(task).release_value();
        jobSeq_ = id;
        jobs_.push_back(std::move(job));
    }
    printf("[%d] started\n", id);
}

void Shell::runJob(bgJob& job) {
    const std::vector<std::string> words = splitWords(job.cmd);
    if (words.empty()) return;
    if (const Background* form = backgroundOf(words)) {
        jobSide side(Args(words.begin() + 1, words.end()), job.cancel,
                     [&](const std::string& name, const Args& args) {
                         runJobLine(job, [&] { executeCmd(name, args); });
                     });
        form->run(side);
        return;
    }
    if (isWatch(words)) {
        int64_t n = 2;
        size_t from = 1;
        if (words.size() >= 3 && words[1] == "-n") {
            n = decimalOr0(words[2]);
            from = 3;
        }
        const std::string line = joinWords(words, from);
        const auto interval = std::chrono::seconds(std::clamp<int64_t>(n, 1, kMaxWatchInterval));
        while (!job.cancel.WaitFor(interval)) runJobLine(job, [&] { processLine(line); });
    }
}

void Shell::runJobLine(bgJob& job, const std::function<void()>& work) {
    base::MutexLock lock(execMu_);
    if (job.cancel.IsCanceled()) return;  // killed while waiting for the lock
    // A job has no terminal: it must not take the lines the person types.
    struct restore {
        Shell& sh;
        std::shared_ptr<base::LineReader> scanner;
        const bool noInput;
        ~restore() {
            sh.scanner_ = std::move(scanner);
            sh.noInput_ = noInput;
        }
    } restoring{*this, scanner_, noInput_};
    scanner_ = base::LineReader::FromString("");
    noInput_ = true;
    // No exception leaves a job: this shell may be PID 1.
    try {
        runLine(work);
    } catch (const std::bad_alloc&) {
        println("vez: out of memory");
        lastExit_ = 1;
    } catch (const std::exception& e) {
        println(std::string("vez: ") + e.what());
        lastExit_ = 1;
    } catch (...) {
        println("vez: internal error");
        lastExit_ = 1;
    }
}

bool Shell::awaitJob(bgJob& job) {
    const uint64_t seen = jobInterrupts_.load();
    while (job.done.RecvFor(kWaitPoll).status != base::RecvStatus::Closed) {
        if (jobInterrupts_.load() != seen) return false;
    }
    return true;
}

void Shell::interruptJobWaits() {
    jobInterrupts_.fetch_add(1);
}

std::shared_ptr<Shell::bgJob> Shell::findJob(int64_t id) {
    base::MutexLock lock(jobMu_);
    for (const auto& job : jobs_)
        if (job->id == id) return job;
    return nullptr;
}

std::vector<JobInfo> Shell::jobs() {
    std::vector<JobInfo> out;
    base::MutexLock lock(jobMu_);
    for (const auto& job : jobs_) {
        base::MutexLock jobLock(job->mu);
        out.push_back({job->id, job->cmd, String(job->state), job->started,
                       job->untilKilled ? JobEnd::WhenKilled : JobEnd::ByItself});
    }
    return out;
}

bool Shell::waitJob(int64_t id) {
    auto job = findJob(id);
    return job == nullptr || awaitJob(*job);
}

void Shell::killJob(int64_t id) {
    auto job = findJob(id);
    if (!job) return;
    job->cancel.Cancel();
    base::MutexLock lock(job->mu);
    job->state = jobState::Done;
    job->exit = kKilledExit;
}

void Shell::runNestedLine(std::string_view caller, const std::string& line) {
    nestedCall(caller, [&] { processLine(line); });
}

}  // namespace zelko::shell
