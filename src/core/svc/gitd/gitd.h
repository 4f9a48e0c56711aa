#pragma once

// The service "gitd": one repository on the real disk, served to other machines over the
// sync protocol on TCP port 9418 between its start and stop operations. It serves clones and
// pulls to anyone who connects; it takes pushes only when its owner's setting enables them,
// and moves a branch to a commit that does not descend from its head only when a second
// setting allows that too.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "core/svc/gitd/ops.h"
#include "core/svc/proto.h"
#include "platform/vcs/os_fs.h"
#include "platform/vcs/repo.h"
#include "platform/vcs/sync.h"

namespace zelko::svc {

// The owner's settings of the server.
struct GitdSettings {
    int Port = 9418;
    vcs::Pushes Pushes = vcs::Pushes::Refused;
    vcs::Rewinds Rewinds = vcs::Rewinds::Refused;
    vcs::SyncLimits Limits;
    // Bytes that the requests being read on all connections hold together.
    size_t MaxHeld = size_t{1} << 30;
    // Connections served at once, in all and from one source address. One more from a source
    // at its cap is closed as soon as it is accepted; when all are taken, the oldest that has
    // not yet sent its whole request is closed to make room, and only when every one has is
    // the new one closed instead.
    size_t MaxConnections = 8;
    size_t MaxPerSource = 4;
};

// The settings from the environment: ZELKO_GITD_PUSH=1 takes pushes, ZELKO_GITD_REWIND=1
// lets a push move a branch back; both off when unset.
GitdSettings GitdSettingsFromEnv();

class Gitd final : public Service {
  public:
    Gitd(std::string repoDir, GitdSettings settings);
    // Stops the listener and waits for the connections being served.
    ~Gitd() override;

    std::string Name() const override { return "gitd"; }
    // The operations of ops.h; "unknown gitd operation" for any other.
    Msg Handle(Msg request) override;

    GitdStatus Status();
    // Makes the directory, initialises the repository when needed and listens; nothing when
    // running. Errors are the directory's, Init's or the listener's.
    base::Result<void> Start();
    // Closes the listener; connections already accepted are served to their end.
    void Stop();

  private:
    void acceptLoop(base::Fd listener, base::CancelToken& stop);
    void serveConnection(base::Fd conn);

    // What the accept task and a connection's task share of one connection.
    struct connState {
        // A second descriptor of the connection's socket, closed (under connMu_) by the task
        // once it has served the connection, so that ending a connection to make room never
        // reaches a socket that took its number.
        base::Fd socket;
        std::atomic<bool> requestRead{false};  // the request has been read whole
        bool dropped = false;                  // ended to make room; the task is ending
    };
    struct connTask {
        base::Task task;
        std::string source;  // the peer's address without its port
        std::shared_ptr<connState> state;
    };
    // Ends the oldest connection still reading its request; false when there is none.
    bool dropEarliestLocked() REQUIRES(connMu_);

    const std::string repoDir_;
    const GitdSettings settings_;
    vcs::GitOSFS fs_;
    vcs::Repo repo_ GUARDED_BY(repoMu_);
    // Lock order: mu_, then repoMu_, then connMu_.
    base::Mutex mu_;
    bool running_ GUARDED_BY(mu_) = false;
    base::Task acceptTask_ GUARDED_BY(mu_);
    // The repository store takes no lock of its own: every connection's work on it, and the
    // status reading, is done under this one.
    base::Mutex repoMu_;
    std::atomic<int64_t> sessions_{0};
    vcs::MessageBudget budget_;
    base::Mutex connMu_;
    std::vector<connTask> conns_ GUARDED_BY(connMu_);
};

// "gitd" over the repository directory `dir`, stopped, with the settings of the environment.
std::unique_ptr<Service> NewGitd(std::string_view dir);

}  // namespace zelko::svc
