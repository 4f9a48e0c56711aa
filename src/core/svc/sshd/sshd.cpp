// The SSH server on libssh. Each connection is served by one task that alone touches its
// libssh session: one event loop carries the transport, the session channels and the pipes
// of what each channel runs, so no libssh object is shared between threads.
//
// 1. Handshake (bounded by the login time), then password logins through CheckPassword.
// 2. Session channels: the first "exec", "shell" or "subsystem sftp" request picks what the
//    channel runs; later ones are acknowledged and ignored; everything else is refused.
// 3. A shell or command runs as a process of this program in its SSH session role; its
//    output (standard error too) goes to the channel, then its exit status.
// 4. SFTP runs on a task of this process, fed through two pipes like a session process.
#include "core/svc/sshd/sshd.h"

#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/fmt.h"
#include "base/net.h"
#include "base/proc.h"
#include "base/sync.h"
#include "core/svc/accounts/client.h"
#include "core/svc/accounts/sessionmgr.h"
#include "core/svc/child.h"
#include "core/svc/conn_server.h"
#include "core/svc/sshd/sftp.h"
#include "core/svc/sshd/transport_mac.h"

namespace zelko::svc {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kHostKeyFile = "ssh_host_key";
constexpr int kHostKeyBits = 3072;
constexpr size_t kMaxHostKeyFile = 64 << 10;
// Input held for a session that has not read it yet; beyond it the transport's window
// holds the client back.
constexpr size_t kMaxPendingInput = 256 << 10;
constexpr size_t kCopyChunk = 32 << 10;

void logLine(std::string_view line) {
    (void)base::Stderr().Write(std::string(line) + "\n");
}

// A user name as the log shows it: quoted, and cut to its first bytes, since the client
// chooses it and could make every line as long as a packet.
std::string loggedName(std::string_view user) {
    constexpr size_t kLoggedNameBytes = 64;
    if (user.size() <= kLoggedNameBytes) return base::Sprintf("%q", std::string(user));
    return base::Sprintf("%q... (%d bytes)", std::string(user.substr(0, kLoggedNameBytes)),
                         user.size());
}

// libssh keeps global state that must be set up once before any thread uses it.
void ensureLibssh() {
    static std::once_flag once;
    std::call_once(once, [] {
        ssh_init();
        internal::EnsureTransportMAC();
    });
}

std::string openSSLError() {
    const unsigned long e = ERR_get_error();
    if (e == 0) return "unknown error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// A new RSA key as PKCS#8 PEM.
base::Result<std::string> generateRSAKeyPEM() {
    EVP_PKEY* key = EVP_RSA_gen(kHostKeyBits);
    if (key == nullptr) return base::Error::New("generate RSA key: " + openSSLError());
    BIO* bio = BIO_new(BIO_s_mem());
    std::string pem;
    const bool ok = bio != nullptr && PEM_write_bio_PKCS8PrivateKey(bio, key, nullptr, nullptr, 0,
                                                                    nullptr, nullptr) == 1;
    if (ok) {
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        pem.assign(data, static_cast<size_t>(n));
    }
    BIO_free(bio);
    EVP_PKEY_free(key);
    if (!ok) return base::Error::New("encode key: " + openSSLError());
    return pem;
}

// The libssh key of PEM text (PKCS#8, the older PEM forms and OpenSSH's own); null when
// libssh cannot read it. The caller frees it.
ssh_key importKey(const std::string& pem) {
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(pem.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK)
        return nullptr;
    return key;
}

uint32_t exitCodeOf(const base::Result<base::ExitStatus>& status) {
    if (!status.ok()) return 255;
    const base::ExitStatus& st = status.value();
    if (st.kind == base::ExitStatus::Kind::Signaled) return 128 + static_cast<uint32_t>(st.code);
    return static_cast<uint32_t>(st.code) & 0xff;
}

base::Result<void> setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return base::Error::FromErrno("sshd: fcntl", errno);
    return {};
}

struct pipePair {
    base::Fd read;
    base::Fd write;
};

base::Result<pipePair> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return base::Error::FromErrno("sshd: pipe", errno);
    return pipePair{base::Fd(fds[0]), base::Fd(fds[1])};
}

// The one place where the SFTP subsystem is reached: serves one channel whose bytes come
// from `in` and go to `out`, as `user` with `home` as the root of what the client sees.
base::Result<void> serveSFTP(base::Reader& in, base::Writer& out, const std::string& user,
                             const std::string& home) {
    return ServeSFTP(in, out, SFTPAccount{user, home});
}

class connection;

// One session channel and what it runs.
class session {
  public:
    enum class Kind { None, Exec, Shell, SFTP };

    session(connection& conn, ssh_channel channel);
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // Moves the session on after a round of the event loop; true once it has ended.
    bool Step();
    // Whether input waits to be written to what the channel runs.
    bool HasPendingInput() const { return !pendingIn_.empty() && in_.valid(); }
    // Ends what the channel runs (the connection is going away).
    void Abort();

  private:
    static int onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* ud);
    static void onEOF(ssh_session, ssh_channel, void* ud);
    static void onClose(ssh_session, ssh_channel, void* ud);
    static int onShell(ssh_session, ssh_channel, void* ud);
    static int onExec(ssh_session, ssh_channel, const char* command, void* ud);
    static int onSubsystem(ssh_session, ssh_channel, const char* name, void* ud);
    static int onWontBlock(ssh_session, ssh_channel, uint32_t bytes, void* ud);
    static int onOutput(socket_t fd, int revents, void* ud);
    static int onChildExit(socket_t fd, int revents, void* ud);

    // Takes the first action; later ones are acknowledged and ignored.
    void offer(Kind kind, std::string command);
    void start();
    base::Result<void> startChild();
    base::Result<void> startSFTP();
    void flushInput();
    void takeHeldInput();
    void watchOutput(bool on);
    void watchChild(bool on);
    void finish();

    connection& conn_;
    ssh_channel channel_;
    ssh_channel_callbacks_struct callbacks_{};

    Kind kind_ = Kind::None;
    std::string command_;
    bool started_ = false;
    bool finished_ = false;
    bool peerEOF_ = false;
    bool peerClosed_ = false;

    base::Fd in_;   // what the channel runs reads this pipe's other end
    base::Fd out_;  // ... and writes the other end of this one
    std::string pendingIn_;
    bool inputHeld_ = false;  // the transport kept input that pendingIn_ had no room for
    bool outEOF_ = false;
    bool outWatched_ = false;
    bool outStalled_ = false;  // the client's window is full
    bool inCallback_ = false;

    std::optional<base::Child> child_;
    bool childWatched_ = false;
    bool childExited_ = false;
    uint32_t exitCode_ = 255;
    bool sendStatus_ = false;  // a session process was started, or failed to start
    base::Task sftp_;
};

// The transport's server side, shared by the connection tasks: ssh_bind_accept_fd reads the
// bind's keys, which a later Serve replaces.
class sharedBind {
  public:
    sharedBind() = default;
    ~sharedBind();
    sharedBind(const sharedBind&) = delete;
    sharedBind& operator=(const sharedBind&) = delete;

    // Takes `bind` over and frees the one before.
    void Replace(ssh_bind bind) EXCLUDES(mu_);
    // Hands the connection on `fd` to `session`; false when the transport refused it.
    bool Accept(ssh_session session, int fd) EXCLUDES(mu_);

  private:
    base::Mutex mu_;
    ssh_bind bind_ GUARDED_BY(mu_) = nullptr;
};

// One TCP connection: the transport, the login and the session channels.
class connection {
  public:
    connection(SSHServer& server, sharedBind& bind, int fd);
    ~connection();
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    void Serve();

    SSHServer& server() { return server_; }
    ssh_event event() { return event_; }
    const std::string& user() const { return user_; }
    void Touch() { lastActivity_ = Clock::now(); }

  private:
    static int onPassword(ssh_session, const char* user, const char* pass, void* ud);
    static ssh_channel onChannelOpen(ssh_session, void* ud);
    // Why the connection must end now; empty while it may go on.
    std::string overLimit(Clock::time_point now) const;

    SSHServer& server_;
    const SSHDLimits limits_;
    const std::string peer_;  // the client's address
    ssh_session session_ = nullptr;
    ssh_event event_ = nullptr;
    ssh_server_callbacks_struct callbacks_{};
    bool accepted_ = false;
    const Clock::time_point start_ = Clock::now();
    Clock::time_point lastActivity_ = Clock::now();
    bool authenticated_ = false;
    int failures_ = 0;
    std::string user_;
    std::list<std::unique_ptr<session>> sessions_;
};

// ---- session ----

session::session(connection& conn, ssh_channel channel) : conn_(conn), channel_(channel) {
    callbacks_.userdata = this;
    callbacks_.channel_data_function = onData;
    callbacks_.channel_eof_function = onEOF;
    callbacks_.channel_close_function = onClose;
    callbacks_.channel_shell_request_function = onShell;
    callbacks_.channel_exec_request_function = onExec;
    callbacks_.channel_subsystem_request_function = onSubsystem;
    callbacks_.channel_write_wontblock_function = onWontBlock;
    // No terminal, window size, variables, agent or X11: those requests get the transport's
    // failure reply.
    ssh_callbacks_init(&callbacks_);
    ssh_set_channel_callbacks(channel_, &callbacks_);
}

session::~session() {
    Abort();
    watchOutput(false);
    watchChild(false);
    ssh_remove_channel_callbacks(channel_, &callbacks_);
    ssh_channel_free(channel_);
}

int session::onData(ssh_session, ssh_channel, void* data, uint32_t len, int, void* ud) {
    auto* s = static_cast<session*>(ud);
    s->conn_.Touch();
    // A command reads no input, and input after the end of what runs goes nowhere.
    if (s->kind_ == Kind::Exec || s->peerEOF_ || (s->started_ && !s->in_.valid())) return len;
    if (s->pendingIn_.size() >= kMaxPendingInput) {
        s->inputHeld_ = true;
        return 0;
    }
    s->pendingIn_.append(static_cast<const char*>(data), len);
    s->flushInput();
    return static_cast<int>(len);
}

void session::onEOF(ssh_session, ssh_channel, void* ud) {
    static_cast<session*>(ud)->peerEOF_ = true;
}

void session::onClose(ssh_session, ssh_channel, void* ud) {
    auto* s = static_cast<session*>(ud);
    s->peerClosed_ = true;
    s->peerEOF_ = true;
}

int session::onShell(ssh_session, ssh_channel, void* ud) {
    static_cast<session*>(ud)->offer(Kind::Shell, "");
    return 0;
}

int session::onExec(ssh_session, ssh_channel, const char* command, void* ud) {
    static_cast<session*>(ud)->offer(Kind::Exec, command != nullptr ? command : "");
    return 0;
}

int session::onSubsystem(ssh_session, ssh_channel, const char* name, void* ud) {
    if (name == nullptr || std::string_view(name) != "sftp") return 1;
    static_cast<session*>(ud)->offer(Kind::SFTP, "");
    return 0;
}

int session::onWontBlock(ssh_session, ssh_channel, uint32_t, void* ud) {
    static_cast<session*>(ud)->outStalled_ = false;
    return 0;
}

int session::onOutput(socket_t fd, int, void* ud) {
    auto* s = static_cast<session*>(ud);
    // NOTE: a write to the channel may run the event loop again; the output then waits for
    // the outer call to finish.
    if (s->inCallback_ || s->outEOF_) return 0;
    const uint32_t window = s->peerClosed_ ? kCopyChunk : ssh_channel_window_size(s->channel_);
    if (window == 0) {
        s->outStalled_ = true;
        return 0;
    }
    char buf[kCopyChunk];
    const ssize_t n = ::read(fd, buf, std::min<size_t>(sizeof buf, window));
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    if (n <= 0) {
        s->outEOF_ = true;
        return 0;
    }
    s->conn_.Touch();
    if (s->peerClosed_) return 0;  // nobody reads it any more
    s->inCallback_ = true;
    if (ssh_channel_write(s->channel_, buf, static_cast<uint32_t>(n)) == SSH_ERROR)
        s->peerClosed_ = true;
    s->inCallback_ = false;
    return 0;
}

int session::onChildExit(socket_t, int, void* ud) {
    static_cast<session*>(ud)->childExited_ = true;
    return 0;
}

void session::offer(Kind kind, std::string command) {
    if (kind_ != Kind::None) return;
    kind_ = kind;
    command_ = std::move(command);
}

void session::flushInput() {
    while (!pendingIn_.empty() && in_.valid()) {
        const ssize_t n = ::write(in_.get(), pendingIn_.data(), pendingIn_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {
            // What runs closed its input: the rest has nowhere to go.
            pendingIn_.clear();
            in_.reset();
            return;
        }
        pendingIn_.erase(0, static_cast<size_t>(n));
    }
}

// NOTE: the transport offers input it kept only again when more arrives on the socket, and a
// client that has filled its window sends no more: kept input is read back here.
void session::takeHeldInput() {
    while (inputHeld_ && in_.valid() && pendingIn_.size() < kMaxPendingInput) {
        char buf[kCopyChunk];
        const size_t room = std::min(sizeof buf, kMaxPendingInput - pendingIn_.size());
        const int n = ssh_channel_read_nonblocking(channel_, buf, static_cast<uint32_t>(room), 0);
        if (n <= 0) {
            inputHeld_ = false;
            return;
        }
        pendingIn_.append(buf, static_cast<size_t>(n));
        flushInput();
    }
}

void session::watchOutput(bool on) {
    if (on == outWatched_ || !out_.valid()) return;
    if (on) {
        outWatched_ = ssh_event_add_fd(conn_.event(), out_.get(), POLLIN, onOutput, this) == SSH_OK;
    } else {
        ssh_event_remove_fd(conn_.event(), out_.get());
        outWatched_ = false;
    }
}

void session::watchChild(bool on) {
    if (on == childWatched_ || !child_) return;
    if (on) {
        childWatched_ =
            ssh_event_add_fd(conn_.event(), child_->pidfd(), POLLIN, onChildExit, this) == SSH_OK;
    } else {
        ssh_event_remove_fd(conn_.event(), child_->pidfd());
        childWatched_ = false;
    }
}

base::Result<void> session::startChild() {
    const SSHDConfig& cfg = conn_.server().Config();
    std::string bin = cfg.selfBin;
    if (bin.empty()) bin = TRY(selfExecutable());
    pipePair input = TRY(makePipe());
    pipePair output = TRY(makePipe());
    TRY(setNonBlocking(input.write.get()));
    TRY(setNonBlocking(output.read.get()));

    std::vector<std::string> env = StripServiceEnv(internal::currentEnv());
    env.push_back("ZELKO_SSH=1");
    env.push_back("ZELKO_SSH_USER=" + conn_.user());
    env.push_back("ZELKO_STATE_DIR=" + cfg.stateDir);
    env.push_back("ZELKO_SVC_ROUTER=" + cfg.routerSock);
    if (!cfg.bootProfile.empty()) env.push_back("ZELKO_BOOT_PROFILE=" + cfg.bootProfile);
    if (kind_ == Kind::Exec) env.push_back("ZELKO_SSH_EXEC=" + command_);

    base::SpawnOptions opts;
    opts.path = bin;
    opts.env = std::move(env);
    // Everything the session prints, errors too, reaches the client as ordinary data.
    opts.fds = {{input.read.get(), 0}, {output.write.get(), 1}, {output.write.get(), 2}};
    // Its own session: a signal meant for the console's foreground never reaches it.
    opts.session = base::SessionMode::NewSession;
    opts.death_signal = SIGHUP;
    // The router serves the process as this login.
    child_.emplace(TRY(SpawnSession(std::move(opts), conn_.user())));

    out_ = std::move(output.read);
    if (kind_ == Kind::Shell) in_ = std::move(input.write);  // a command reads end of input at once
    return {};
}

base::Result<void> session::startSFTP() {
    const SSHDConfig& cfg = conn_.server().Config();
    pipePair input = TRY(makePipe());
    pipePair output = TRY(makePipe());
    TRY(setNonBlocking(input.write.get()));
    TRY(setNonBlocking(output.read.get()));
    const std::string user = conn_.user();
    // The name becomes one element of a path: it must not lead anywhere else.
    if (user.empty() || user == "." || user == ".." || user.find('/') != std::string::npos)
        return base::Errorf("the name %q cannot name a home", user);
    const std::string home = cfg.homeRoot + "/" + user;
    auto inRead = std::make_shared<base::Fd>(std::move(input.read));
    auto outWrite = std::make_shared<base::Fd>(std::move(output.write));
    sftp_ = TRY(base::Task::Start("sshd-sftp", [inRead, outWrite, user, home](base::CancelToken&) {
        base::FdReader in(inRead->get());
        base::FdWriter out(outWrite->get());
        auto served = base::MkdirAll(home, 0700);
        if (served.ok()) served = serveSFTP(in, out, user, home);
        if (!served.ok()) logLine("sftp: " + served.error().Message());
        // The channel sees the end of the output and closes.
        outWrite->reset();
        inRead->reset();
    }));
    out_ = std::move(output.read);
    in_ = std::move(input.write);
    return {};
}

void session::start() {
    started_ = true;
    if (kind_ == Kind::SFTP) {
        if (auto r = startSFTP(); !r.ok()) {
            logLine("sftp: " + r.error().Message());
            outEOF_ = true;
        }
        watchOutput(true);
        return;
    }
    // Without the router a session process could reach no service: nothing runs.
    if (conn_.server().Config().routerSock.empty()) {
        finish();
        return;
    }
    sendStatus_ = true;
    if (auto r = startChild(); !r.ok()) {
        logLine("sshd: session for " + conn_.user() + ": " + r.error().Message());
        outEOF_ = true;
        childExited_ = true;
        exitCode_ = 255;
        return;
    }
    watchOutput(true);
    watchChild(true);
}

void session::Abort() {
    in_.reset();
    pendingIn_.clear();
    if (child_ && !childExited_) {
        // The whole process group of the session: its commands too.
        ::kill(-child_->pid(), SIGHUP);
        if (!child_->WaitFor(2s).ok()) {
            ::kill(-child_->pid(), SIGKILL);
            (void)child_->Kill(SIGKILL);
            (void)child_->Wait();
        }
        ForgetSession(child_->pid());
        childExited_ = true;
    }
    watchOutput(false);
    out_.reset();  // an SFTP task writing to it sees the pipe break
    if (sftp_.Running()) sftp_.Join();
}

void session::finish() {
    if (finished_) return;
    finished_ = true;
    watchOutput(false);
    watchChild(false);
    if (!peerClosed_) {
        if (sendStatus_) ssh_channel_request_send_exit_status(channel_, exitCode_);
        ssh_channel_send_eof(channel_);
    }
    ssh_channel_close(channel_);
}

bool session::Step() {
    if (finished_) return true;
    if (!started_ && kind_ != Kind::None) start();
    if (finished_) return true;
    if (!started_) {
        // A channel closed before it asked for anything is simply ended.
        if (peerClosed_) finish();
        return finished_;
    }
    flushInput();
    takeHeldInput();
    if (peerEOF_ && pendingIn_.empty() && !inputHeld_) in_.reset();
    if (peerClosed_ && child_ && !childExited_) ::kill(-child_->pid(), SIGHUP);
    // The window opened again, or the client went away: read the output again.
    if (outStalled_ && (peerClosed_ || ssh_channel_window_size(channel_) > 0)) outStalled_ = false;
    watchOutput(!outEOF_ && !outStalled_);
    if (childExited_ && child_) {
        watchChild(false);
        exitCode_ = exitCodeOf(child_->Wait());
        ForgetSession(child_->pid());
        child_.reset();
    }
    const bool ran = kind_ == Kind::SFTP ? true : childExited_;
    if (ran && outEOF_) {
        if (sftp_.Running()) sftp_.Join();
        in_.reset();
        out_.reset();
        finish();
    }
    return finished_;
}

// ---- connection ----

sharedBind::~sharedBind() {
    if (bind_ != nullptr) ssh_bind_free(bind_);
}

void sharedBind::Replace(ssh_bind bind) {
    base::MutexLock lock(mu_);
    if (bind_ != nullptr) ssh_bind_free(bind_);
    bind_ = bind;
}

bool sharedBind::Accept(ssh_session session, int fd) {
    base::MutexLock lock(mu_);
    return ssh_bind_accept_fd(bind_, session, fd) == SSH_OK;
}

connection::connection(SSHServer& server, sharedBind& bind, int fd)
    : server_(server), limits_(server.Config().limits), peer_(base::PeerHost(fd)) {
    session_ = ssh_new();
    if (session_ == nullptr) {
        ::close(fd);
        return;
    }
    accepted_ = bind.Accept(session_, fd);
    // NOTE: a refusal after the session took the descriptor leaves it to ssh_free.
    if (!accepted_ && ssh_get_fd(session_) != fd) ::close(fd);
}

connection::~connection() {
    sessions_.clear();
    if (event_ != nullptr) {
        ssh_event_remove_session(event_, session_);
        ssh_event_free(event_);
    }
    if (session_ != nullptr) {
        if (accepted_) ssh_disconnect(session_);
        ssh_free(session_);
    }
}

int connection::onPassword(ssh_session, const char* user, const char* pass, void* ud) {
    auto* c = static_cast<connection*>(ud);
    c->Touch();
    if (c->authenticated_) return SSH_AUTH_DENIED;
    const std::string name = user != nullptr ? user : "";
    // The check waits out the delays that wrong passwords earn: meanwhile this connection
    // leaves its room to other peers.
    internal::ConnWaiting waiting;
    if (c->failures_ < c->limits_.maxAuthFailures &&
        c->server_.CheckPassword(name, pass != nullptr ? pass : "", c->peer_)) {
        c->authenticated_ = true;
        c->user_ = name;
        internal::SetConnStage(internal::ConnStage::Established);
        return SSH_AUTH_SUCCESS;
    }
    ++c->failures_;
    std::this_thread::sleep_for(c->limits_.failureDelay);
    return SSH_AUTH_DENIED;
}

ssh_channel connection::onChannelOpen(ssh_session s, void* ud) {
    auto* c = static_cast<connection*>(ud);
    if (!c->authenticated_ || c->sessions_.size() >= c->limits_.maxSessions) return nullptr;
    ssh_channel channel = ssh_channel_new(s);
    if (channel == nullptr) return nullptr;
    c->Touch();
    c->sessions_.push_back(std::make_unique<session>(*c, channel));
    return channel;
}

std::string connection::overLimit(Clock::time_point now) const {
    if (failures_ >= limits_.maxAuthFailures) return "too many wrong passwords";
    if (!authenticated_ && now - start_ > limits_.loginTime) return "no login in time";
    if (now - lastActivity_ > limits_.idleTime) return "idle too long";
    if (now - start_ > limits_.sessionTime) return "connection open too long";
    return "";
}

void connection::Serve() {
    if (!accepted_) return;
    long timeout = std::max<long>(
        1, std::chrono::duration_cast<std::chrono::seconds>(limits_.loginTime).count());
    ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &timeout);
    callbacks_.userdata = this;
    callbacks_.auth_password_function = onPassword;
    callbacks_.channel_open_request_session_function = onChannelOpen;
    ssh_callbacks_init(&callbacks_);
    ssh_set_server_callbacks(session_, &callbacks_);
    ssh_set_auth_methods(session_, SSH_AUTH_METHOD_PASSWORD);
    if (ssh_handle_key_exchange(session_) != SSH_OK) return;  // nothing worth logging
    event_ = ssh_event_new();
    if (event_ == nullptr || ssh_event_add_session(event_, session_) != SSH_OK) return;

    for (;;) {
        bool busy = false;
        for (const auto& s : sessions_) busy = busy || s->HasPendingInput();
        const int rc = ssh_event_dopoll(event_, busy ? 20 : 500);
        if (rc == SSH_ERROR) break;
        if (!ssh_is_connected(session_)) break;
        if (std::string why = overLimit(Clock::now()); !why.empty()) {
            if (authenticated_) logLine("[sshd] connection of " + user_ + " closed: " + why);
            break;
        }
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            if ((*it)->Step()) {
                it = sessions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& s : sessions_) s->Abort();
}

}  // namespace

// ---- server ----

struct SSHServer::State {
    sharedBind bind;
    base::Mutex mu;
    int listener GUARDED_BY(mu) = -1;  // the listening socket while serveLoop runs
    bool closed GUARDED_BY(mu) = false;
};

SSHServer::SSHServer(SSHDConfig config)
    : config_(std::move(config)), state_(std::make_unique<State>()) {}

SSHServer::~SSHServer() {
    Close();
}

Msg SSHServer::Handle(Msg request) {
    if (request.Ordinal == kSessionAccountOp) {
        int64_t pid = 0;
        if (auto bad = unmarshalArg(request.Data, pid)) return *bad;
        std::optional<std::string> account;
        if (pid > 0 && pid <= std::numeric_limits<pid_t>::max())
            account = SessionAccount(static_cast<pid_t>(pid));
        if (!account) return errorReply(base::Sprintf("sshd: no session %d", pid));
        return reply(kSessionAccountOp, *account);
    }
    Msg m;
    m.Ordinal = request.Ordinal;
    m.Err = "sshd: no control ops yet";
    return m;
}

void SSHServer::Run() {
    const std::string address = SSHDListenAddress(::getuid());
    auto served = ListenAndServe(address);
    const std::string why = served.ok() ? "listener closed" : served.error().Message();
    // NOTE: the process stays: a port another program holds or a key it may not replace does
    // not change by starting it again, and a restart every few seconds would only repeat the
    // line. Nothing listens until the machine is started again.
    (void)base::Stderr().Write(why + "\n");
}

namespace {

// The transport's server side with the host key of `stateDir`.
base::Result<ssh_bind> newBind(std::string_view stateDir) {
    ensureLibssh();
    auto pem = LoadOrGenerateHostKey(stateDir);
    if (!pem.ok()) return base::Error::Wrap("sshd: host key", pem.error());
    ssh_key key = importKey(*pem);
    if (key == nullptr) return base::Error::New("sshd: host key: libssh cannot use the key");
    ssh_bind bind = ssh_bind_new();
    if (bind == nullptr) {
        ssh_key_free(key);
        return base::Error::New("sshd: out of memory", base::ErrorCode::NoMemory);
    }
    // Nothing of the machine's own SSH configuration applies.
    bool no = false;
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no);
    // The bind owns the key from here on.
    if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
        std::string why = ssh_get_error(bind);
        ssh_bind_free(bind);
        return base::Error::New("sshd: host key: " + why);
    }
    return bind;
}

}  // namespace

base::Result<void> SSHServer::ListenAndServe(std::string_view address) {
    // The key comes first: a machine whose key cannot be used must not look reachable.
    state_->bind.Replace(TRY(newBind(config_.stateDir)));
    base::Fd listener = TRY(base::ListenTCP("tcp", address));
    (void)base::Stdout().Write(base::Sprintf("[sshd] listening on %s\n", address));
    return serveLoop(std::move(listener));
}

base::Result<void> SSHServer::Serve(base::Fd listener) {
    state_->bind.Replace(TRY(newBind(config_.stateDir)));
    return serveLoop(std::move(listener));
}

base::Result<void> SSHServer::serveLoop(base::Fd listener) {
    State* st = state_.get();
    auto refusals =
        std::make_shared<internal::RefusalLog>([](std::string_view line) { logLine(line); });
    internal::ConnLimits limits;
    limits.maxConns = config_.limits.maxConnections;
    const size_t cap = config_.limits.maxConnections;
    limits.onFull = [refusals, cap] {
        refusals->Refused(base::Sprintf("[sshd] connection refused: %d connections open", cap));
    };
    limits.maxPerSource = config_.limits.maxPerSource;
    limits.onSourceFull = [refusals, n = config_.limits.maxPerSource](std::string_view source) {
        refusals->Refused(base::Sprintf("[sshd] connection from %s refused: %d connections open",
                                        std::string(source), n));
    };
    // Connections that never log in, from however many addresses, cannot keep out one that
    // does: a full server ends the oldest of them for each new one.
    limits.earlyDrop = internal::EarlyDrop::On;
    limits.onDropped = [refusals, cap](std::string_view source) {
        refusals->Refused(
            base::Sprintf("[sshd] connection from %s closed before its login: %d connections open",
                          std::string(source), cap));
    };
    auto handler = [this, st](int fd) {
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);  // libssh closes what it is given
        if (own < 0) return;
        // Each packet is one write, often a small one; held back until the peer acknowledges
        // the one before, it would wait out the peer's delayed acknowledgement.
        int one = 1;
        ::setsockopt(own, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        connection conn(*this, st->bind, own);
        conn.Serve();
    };
    // Close shuts this copy down, which ends the accept loop below.
    base::Fd wake(::fcntl(listener.get(), F_DUPFD_CLOEXEC, 0));
    if (!wake.valid()) return base::Error::FromErrno("sshd: dup", errno);
    {
        base::MutexLock lock(st->mu);
        if (st->closed) return {};
        st->listener = wake.get();
    }
    auto server = internal::ConnServer::Start(
        "sshd-accept", std::move(listener), [](const base::Fd&) { return true; }, handler,
        std::move(limits));
    if (server.ok()) (*server)->Wait();
    bool closed = false;
    {
        base::MutexLock lock(st->mu);
        st->listener = -1;
        closed = st->closed;
    }
    if (!server.ok()) return server.error();
    // Ends the connections still open and joins their tasks.
    server->reset();
    if (closed) return {};
    return base::Error::New("sshd: accept failed", base::ErrorCode::Closed);
}

void SSHServer::Close() {
    base::MutexLock lock(state_->mu);
    state_->closed = true;
    // NOTE: shutdown, not close: a thread blocked in accept wakes only this way.
    if (state_->listener >= 0) ::shutdown(state_->listener, SHUT_RDWR);
}

bool SSHServer::CheckPassword(std::string_view user, std::string_view password,
                              std::string_view from) {
    if (config_.sessMgr != nullptr)
        return config_.sessMgr->CheckPassword(user, password, from).has_value();
    if (config_.caller == nullptr) return false;
    SessionClient client(*config_.caller);
    auto checked = client.CheckPassword(user, password, from);
    if (checked.ok()) return true;
    const base::Error& err = checked.error();
    // A reply that does not decode came from the service all the same: a refusal.
    if (!err.Is(Refused()) && err.Code() != base::ErrorCode::Malformed) {
        logLine(base::Sprintf("[sshd] login for %s: could not reach sessionmgr: %s",
                              loggedName(user), err.Message()));
        return false;
    }
    logLine(base::Sprintf("[sshd] login for %s refused: %s%s", loggedName(user), err.Message(),
                          password.empty() ? " (empty password)" : ""));
    return false;
}

std::unique_ptr<Service> NewSSHDService(Caller* caller, std::string_view arg) {
    SSHDArg given;
    if (!arg.empty() && !base::json::Unmarshal(arg, given).ok()) return nullptr;
    SSHDConfig cfg;
    cfg.caller = caller;
    cfg.stateDir = given.StateDir;
    cfg.bootProfile = given.BootProfile;
    cfg.homeRoot = SSHDHomeRoot(cfg.stateDir);
    if (const char* router = std::getenv("ZELKO_SVC_ROUTER")) cfg.routerSock = router;
    if (auto self = selfExecutable(); self.ok()) cfg.selfBin = *self;
    return std::make_unique<SSHServer>(std::move(cfg));
}

std::string SSHDHomeRoot(std::string_view stateDir) {
    const std::string dir = base::CleanPath(stateDir);
    const size_t slash = dir.find_last_of('/');
    if (slash == std::string::npos) return "home";
    return dir.substr(0, slash) + "/home";
}

std::string SSHDListenAddress(uid_t realUID) {
    return realUID == 0 ? ":22" : ":2222";
}

base::Result<std::string> LoadOrGenerateHostKey(std::string_view stateDir) {
    const std::string path = std::string(stateDir) + "/" + std::string(kHostKeyFile);
    auto held = base::ReadRegularFile(path, kMaxHostKeyFile);
    if (held.ok()) {
        if (ssh_key key = importKey(*held)) {
            ssh_key_free(key);
            return std::move(held).release_value();
        }
        return base::Errorf(
            "%s holds no private key this server reads (PEM or OpenSSH form, unencrypted); it "
            "is left as it is: move it away to have a new key made",
            path);
    }
    if (!base::IsNotFound(held.error()))
        return base::Errorf("%s cannot be read (%v); it is left as it is", path, held.error());
    std::string pem = TRY(generateRSAKeyPEM());
    (void)base::MkdirAll(stateDir, 0700);
    TRY(base::WriteFileDurable(path, pem, 0600));
    return pem;
}

}  // namespace zelko::svc
