#include "core/svc/sshd/sshd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/net.h"
#include "base/net_testing.h"
#include "base/sync.h"
#include "base/testing.h"
#include "core/svc/accounts/ops.h"
#include "core/svc/accounts/sessionmgr.h"
#include "core/svc/sshd/sftp_ops.h"

namespace zelko::svc {
namespace {

using base::testing::IsOkAndHolds;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

class TempDir {
  public:
    TempDir() {
        char dir[] = "/tmp/sshd-test-XXXXXX";
        path_ = ::mkdtemp(dir);
    }
    ~TempDir() { std::system(("rm -rf " + path_).c_str()); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void spit(const std::string& path, const std::string& text, mode_t mode = 0600) {
    ASSERT_OK(base::WriteFile(path, text, mode));
}

// ---- construction ----

TEST(SSHD, ArgumentNameAndControl) {
    struct Case {
        std::string arg;
        std::string stateDir;
        std::string profile;
    };
    const std::vector<Case> cases = {
        {R"({"state":"/s","profile":"installed-disk"})", "/s", "installed-disk"},
        {R"({"state":"/s"})", "/s", ""},
        {R"({"profile":"dev-host\u001fx"})", "", "dev-host\x1fx"},
        {"", "", ""},
    };
    ::setenv("ZELKO_SVC_ROUTER", "/run/router.sock", 1);
    for (const Case& c : cases) {
        std::unique_ptr<Service> svc = NewSSHDService(nullptr, c.arg);
        auto* server = dynamic_cast<SSHServer*>(svc.get());
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(server->Config().stateDir, c.stateDir) << c.arg;
        EXPECT_EQ(server->Config().bootProfile, c.profile) << c.arg;
        EXPECT_EQ(server->Config().routerSock, "/run/router.sock");
        EXPECT_FALSE(server->Config().selfBin.empty());
        EXPECT_EQ(server->Config().sessMgr, nullptr);
    }
    // An argument that does not decode builds nothing rather than a server with defaults.
    for (const char* bad : {"/s", "/s\x1finstalled-disk", R"({"state":1})"})
        EXPECT_EQ(NewSSHDService(nullptr, bad), nullptr) << bad;
    ::unsetenv("ZELKO_SVC_ROUTER");
    std::unique_ptr<Service> svc = NewSSHDService(nullptr, R"({"state":"/s"})");
    auto* server = dynamic_cast<SSHServer*>(svc.get());
    EXPECT_EQ(svc->Name(), "sshd");
    EXPECT_NE(dynamic_cast<Runnable*>(svc.get()), nullptr);
    Msg req;
    req.Ordinal = 77;
    const Msg reply = svc->Handle(req);
    EXPECT_EQ(reply.Ordinal, 77u);
    EXPECT_EQ(reply.Err, "sshd: no control ops yet");
    EXPECT_TRUE(reply.Data.str().empty());
    EXPECT_EQ(server->Config().homeRoot, "/home");
    EXPECT_EQ(SSHDListenAddress(0), ":22");
    struct Home {
        std::string stateDir;
        std::string homeRoot;
    };
    for (const Home& h : std::vector<Home>{{"/zelko-data/.zelko", "/zelko-data/home"},
                                           {"/var/tmp/t/state/", "/var/tmp/t/home"},
                                           {"/s", "/home"},
                                           {"state", "home"}})
        EXPECT_EQ(SSHDHomeRoot(h.stateDir), h.homeRoot) << h.stateDir;
    EXPECT_EQ(SSHDListenAddress(1000), ":2222");
}

// ---- host key ----

std::string ed25519PEM() {
    auto pair = base::crypto::Ed25519Generate();
    EXPECT_TRUE(pair.ok());
    auto pem = base::crypto::Ed25519PrivateKeyToPem(pair->private_key);
    EXPECT_TRUE(pem.ok());
    return *pem;
}

TEST(SSHDHostKey, MadeOnceWhenMissing) {
    TempDir t;
    const std::string dir = t.path() + "/state/.zelko";
    ASSERT_OK_AND_ASSIGN(std::string pem, LoadOrGenerateHostKey(dir));
    EXPECT_THAT(pem, StartsWith("-----BEGIN PRIVATE KEY-----\n"));
    const std::string path = dir + "/ssh_host_key";
    EXPECT_EQ(slurp(path), pem);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // An RSA key of 3072 bits.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_base_id(key), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_bits(key), 3072);
    EVP_PKEY_free(key);
    BIO_free(bio);
    // The next start reads the same key.
    ASSERT_OK_AND_ASSIGN(std::string again, LoadOrGenerateHostKey(dir));
    EXPECT_EQ(again, pem);
}

TEST(SSHDHostKey, AKeyThereIsUsedOrLeftAlone) {
    const std::string ed = ed25519PEM();
    struct Case {
        std::string name;
        std::string content;
        bool used;
    };
    const std::vector<Case> cases = {
        {"Ed25519 PKCS#8", ed, true},
        {"garbage", "not a key at all\n", false},
        {"empty", "", false},
        {"a certificate, no key",
         "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUT\n-----END CERTIFICATE-----\n", false},
        {"a cut PEM block", ed.substr(0, ed.size() / 2), false},
    };
    for (const Case& c : cases) {
        TempDir t;
        const std::string path = t.path() + "/ssh_host_key";
        spit(path, c.content);
        auto got = LoadOrGenerateHostKey(t.path());
        if (c.used) {
            EXPECT_THAT(got, IsOkAndHolds(c.content)) << c.name;
        } else {
            ASSERT_FALSE(got.ok()) << c.name;
            EXPECT_EQ(got.error().Message(),
                      path +
                          " holds no private key this server reads (PEM or OpenSSH form, "
                          "unencrypted); it is left as it is: move it away to have a new "
                          "key made")
                << c.name;
        }
        EXPECT_EQ(slurp(path), c.content) << c.name;
    }
    // Something that cannot be read at all is left alone too.
    TempDir t;
    ASSERT_EQ(::mkdir((t.path() + "/ssh_host_key").c_str(), 0700), 0);
    auto got = LoadOrGenerateHostKey(t.path());
    ASSERT_FALSE(got.ok());
    EXPECT_THAT(got.error().Message(), HasSubstr("cannot be read"));
    EXPECT_THAT(got.error().Message(), HasSubstr("it is left as it is"));
}

TEST(SSHDHostKey, ServerRefusesToStartOverAKeyItCannotRead) {
    TempDir t;
    const std::string path = t.path() + "/ssh_host_key";
    spit(path, "-----BEGIN OPENSSH PRIVATE KEY-----\ngarbled\n-----END OPENSSH PRIVATE KEY-----\n");
    SSHDConfig cfg;
    cfg.stateDir = t.path();
    SSHServer server(cfg);
    auto served = server.ListenAndServe("127.0.0.1:0");
    ASSERT_FALSE(served.ok());
    EXPECT_THAT(served.error().Message(),
                StartsWith("sshd: host key: " + path + " holds no private key"));
    EXPECT_THAT(slurp(path), HasSubstr("garbled"));
}

// ---- password checks ----

// A session manager reached as a service, counting what it was asked.
class FakeSessions final : public Caller {
  public:
    CallResult Call(std::string_view service, Msg request) override {
        ops.push_back(request.Ordinal);
        CallResult r;
        if (unreachable) {
            r.err = base::Error::New("router sessionmgr: connection refused");
            r.reply.Err = r.err->Message();
            return r;
        }
        logInArg arg;
        if (service != "sessionmgr" || request.Ordinal != ops::sessionmgr::kCheckPassword ||
            !base::json::Unmarshal(request.Data.str(), arg).ok() ||
            (arg.User != "alice" && arg.User != "../up") || arg.Pass != "pw") {
            r.reply.Err = "authentication failed";
            return r;
        }
        UserInfo alice;
        alice.Name = "alice";
        alice.UID = alice.GID = 1002;
        r.reply = reply(ops::sessionmgr::kCheckPassword, alice);
        return r;
    }
    std::vector<uint32_t> ops;
    bool unreachable = false;
};

TEST(SSHDPassword, ThroughTheServiceChecksOnly) {
    FakeSessions sessions;
    SSHDConfig cfg;
    cfg.caller = &sessions;
    SSHServer server(cfg);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(server.CheckPassword("alice", "pw"));
    EXPECT_FALSE(server.CheckPassword("alice", "nope"));
    EXPECT_FALSE(server.CheckPassword("alice", ""));
    EXPECT_FALSE(server.CheckPassword("bob", "pw"));
    EXPECT_FALSE(server.CheckPassword(std::string(70, 'x') + "\n", "pw"));
    sessions.unreachable = true;
    EXPECT_FALSE(server.CheckPassword("alice", "pw"));
    // A refusal and a call that never reached the service log apart.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[sshd] login for \"alice\" refused: authentication failed\n"
              "[sshd] login for \"alice\" refused: authentication failed (empty password)\n"
              "[sshd] login for \"bob\" refused: authentication failed\n"
              "[sshd] login for \"" +
                  std::string(64, 'x') +
                  "\"... (71 bytes) refused: authentication failed\n"
                  "[sshd] login for \"alice\": could not reach sessionmgr: router sessionmgr: "
                  "connection refused\n");
    // Never the console's login operation.
    EXPECT_EQ(sessions.ops, std::vector<uint32_t>(6, ops::sessionmgr::kCheckPassword));
    sessions.unreachable = false;
    // Without a way to check, nobody gets in.
    SSHServer closed{SSHDConfig{}};
    EXPECT_FALSE(closed.CheckPassword("alice", "pw"));
}

// A session manager in this process whose account "user" has the password "pw1".
std::unique_ptr<SessionMgr> sessionsWithUserPassword() {
    ::setenv("ZELKO_ALLOW_INSECURE_DEFAULT_USERS", "1", 1);
    ::setenv("ZELKO_USER_PASSWORD", "pw1", 1);
    auto sessions = NewSessionMgr(TemplatePasswords{"", "pw1"});
    ::unsetenv("ZELKO_ALLOW_INSECURE_DEFAULT_USERS");
    ::unsetenv("ZELKO_USER_PASSWORD");
    return sessions;
}

TEST(SSHDPassword, InProcessLeavesTheConsoleAsItWas) {
    auto sessions = sessionsWithUserPassword();
    SSHDConfig cfg;
    cfg.sessMgr = sessions.get();
    SSHServer server(cfg);
    Msg lock;
    lock.Ordinal = ops::sessionmgr::kLock;
    sessions->Handle(lock);
    EXPECT_TRUE(server.CheckPassword("user", "pw1"));
    EXPECT_EQ(sessions->CurrentUser(), "");
    EXPECT_TRUE(sessions->Locked());
}

// ---- sessions over a real transport ----

// The session process stand-in: prints what it was given, then behaves by its command.
constexpr const char* kSessionScript = R"(#!/bin/sh
echo "user=$ZELKO_SSH_USER exec=${ZELKO_SSH_EXEC-unset} state=$ZELKO_STATE_DIR router=$ZELKO_SVC_ROUTER profile=${ZELKO_BOOT_PROFILE-unset} svc=${ZELKO_SVC-unset} secret=${ZELKO_ROOT_PASSWORD-unset}"
echo "to stderr" >&2
case "${ZELKO_SSH_EXEC-shell}" in
  shell) cat; exit 0 ;;
  "exit "*) exit ${ZELKO_SSH_EXEC#exit } ;;
  sleep) sleep 30 ;;
  big) head -c 3000000 /dev/zero | tr '\0' x ;;
esac
)";

class SSHDSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        ssh_init();
        script_ = dir_.path() + "/session.sh";
        spit(script_, kSessionScript, 0755);
        cfg_.caller = &sessions_;
        cfg_.stateDir = dir_.path();
        cfg_.routerSock = dir_.path() + "/router.sock";
        cfg_.selfBin = script_;
        cfg_.bootProfile = "dev-host";
        cfg_.limits.failureDelay = 100ms;
    }
    void TearDown() override { stop(); }

    void start() {
        ::setenv("ZELKO_SVC", "sshd", 1);
        ::setenv("ZELKO_ROOT_PASSWORD", "hunter2", 1);
        server_ = std::make_unique<SSHServer>(cfg_);
        ASSERT_OK_AND_ASSIGN(base::Fd listener, base::ListenTCP("tcp4", "127.0.0.1:0"));
        ASSERT_OK_AND_ASSIGN(base::SockAddr addr, base::SockAddr::FromFd(listener.get(), false));
        port_ = ntohs(reinterpret_cast<const sockaddr_in*>(addr.Raw())->sin_port);
        auto fd = std::make_shared<base::Fd>(std::move(listener));
        SSHServer* s = server_.get();
        ASSERT_OK_AND_ASSIGN(serving_, base::Task::Start("sshd-test", [s, fd](base::CancelToken&) {
                                 (void)s->Serve(std::move(*fd));
                             }));
    }
    void stop() {
        if (!server_) return;
        server_->Close();
        serving_.Join();
        server_.reset();
        ::unsetenv("ZELKO_SVC");
        ::unsetenv("ZELKO_ROOT_PASSWORD");
    }

    // A connected client session from the address `source`, logged in when `password` is
    // given; null on failure.
    ssh_session connect(const char* user = "alice", const char* password = "pw",
                        const char* source = "127.0.0.1") {
        ssh_session s = ssh_new();
        bool no = false;
        ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
        ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
        ssh_options_set(s, SSH_OPTIONS_BINDADDR, source);
        ssh_options_set(s, SSH_OPTIONS_PORT, &port_);
        ssh_options_set(s, SSH_OPTIONS_USER, user);
        long timeout = 20;
        ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
        if (ssh_connect(s) != SSH_OK) {
            ssh_free(s);
            return nullptr;
        }
        if (password != nullptr &&
            ssh_userauth_password(s, nullptr, password) != SSH_AUTH_SUCCESS) {
            ssh_disconnect(s);
            ssh_free(s);
            return nullptr;
        }
        return s;
    }
    static void disconnect(ssh_session s) {
        ssh_disconnect(s);
        ssh_free(s);
    }

    struct Run {
        std::string out;
        std::string err;
        int status = -1;  // -1: none came
    };
    // Reads the channel to its end.
    static Run drain(ssh_channel ch) {
        Run r;
        char buf[8192];
        for (;;) {
            int n = ssh_channel_read_timeout(ch, buf, sizeof buf, 0, 20000);
            if (n > 0) {
                r.out.append(buf, static_cast<size_t>(n));
                continue;
            }
            int m = ssh_channel_read_timeout(ch, buf, sizeof buf, 1, 100);
            if (m > 0) {
                r.err.append(buf, static_cast<size_t>(m));
                continue;
            }
            if (n <= 0 && (ssh_channel_is_eof(ch) || ssh_channel_is_closed(ch) || n < 0)) break;
        }
        r.status = ssh_channel_get_exit_status(ch);
        return r;
    }
    Run exec(ssh_session s, const char* command) {
        ssh_channel ch = ssh_channel_new(s);
        EXPECT_EQ(ssh_channel_open_session(ch), SSH_OK);
        EXPECT_EQ(ssh_channel_request_exec(ch, command), SSH_OK);
        Run r = drain(ch);
        ssh_channel_close(ch);
        ssh_channel_free(ch);
        return r;
    }

    TempDir dir_;
    FakeSessions sessions_;
    SSHDConfig cfg_;
    std::string script_;
    std::unique_ptr<SSHServer> server_;
    base::Task serving_;
    int port_ = 0;
};

TEST_F(SSHDSessionTest, CommandsRunInSessionProcessesWithTheirStatus) {
    start();
    ssh_session s = connect();
    ASSERT_NE(s, nullptr);
    const std::string head = "user=alice exec=%s state=" + dir_.path() + " router=" + dir_.path() +
                             "/router.sock profile=dev-host svc=unset secret=unset\n";
    struct Case {
        const char* command;
        int status;
    };
    for (const Case& c : std::vector<Case>{{"exit 0", 0}, {"exit 1", 1}, {"exit 42", 42}}) {
        Run r = exec(s, c.command);
        // Standard error arrives on the ordinary data stream, after what was printed.
        EXPECT_EQ(r.out, base::Sprintf(head.c_str(), c.command) + "to stderr\n") << c.command;
        EXPECT_EQ(r.err, "") << c.command;
        EXPECT_EQ(r.status, c.status) << c.command;
    }
    // More output than the client's window holds arrives whole.
    Run big = exec(s, "big");
    EXPECT_EQ(big.out.size(), base::Sprintf(head.c_str(), "big").size() + 10 + 3000000);
    EXPECT_EQ(big.status, 0);
    disconnect(s);
}

TEST_F(SSHDSessionTest, ShellWithoutTerminalReadsTheChannel) {
    start();
    ssh_session s = connect();
    ASSERT_NE(s, nullptr);
    ssh_channel ch = ssh_channel_new(s);
    ASSERT_EQ(ssh_channel_open_session(ch), SSH_OK);
    // No terminal and no variables, but the shell still runs.
    EXPECT_EQ(ssh_channel_request_pty(ch), SSH_ERROR);
    EXPECT_EQ(ssh_channel_request_env(ch, "LANG", "C"), SSH_ERROR);
    EXPECT_EQ(ssh_channel_request_subsystem(ch, "other"), SSH_ERROR);
    ASSERT_EQ(ssh_channel_request_shell(ch), SSH_OK);
    // A second request is acknowledged and never run.
    EXPECT_EQ(ssh_channel_request_exec(ch, "exit 9"), SSH_OK);
    const std::string input = "hello\nsecond line\n";
    ASSERT_EQ(ssh_channel_write(ch, input.data(), static_cast<uint32_t>(input.size())),
              static_cast<int>(input.size()));
    ssh_channel_send_eof(ch);
    Run r = drain(ch);
    EXPECT_EQ(r.out, "user=alice exec=unset state=" + dir_.path() + " router=" + dir_.path() +
                         "/router.sock profile=dev-host svc=unset secret=unset\nto stderr\n" +
                         input);
    EXPECT_EQ(r.status, 0);
    ssh_channel_free(ch);
    disconnect(s);
}

TEST_F(SSHDSessionTest, NoRouterNoSessionAndAFailedStartIs255) {
    cfg_.routerSock = "";
    start();
    ssh_session s = connect();
    ASSERT_NE(s, nullptr);
    Run r = exec(s, "exit 3");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, -1);
    disconnect(s);
    stop();

    cfg_.routerSock = dir_.path() + "/router.sock";
    cfg_.selfBin = dir_.path() + "/missing";
    start();
    s = connect();
    ASSERT_NE(s, nullptr);
    r = exec(s, "exit 3");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 255);
    disconnect(s);
}

TEST_F(SSHDSessionTest, ForwardingIsRefused) {
    start();
    ssh_session s = connect();
    ASSERT_NE(s, nullptr);
    ssh_channel ch = ssh_channel_new(s);
    EXPECT_EQ(ssh_channel_open_forward(ch, "127.0.0.1", port_, "127.0.0.1", 5555), SSH_ERROR);
    ssh_channel_free(ch);
    int bound = 0;
    EXPECT_EQ(ssh_channel_listen_forward(s, "127.0.0.1", 0, &bound), SSH_ERROR);
    // The connection still serves sessions.
    EXPECT_EQ(exec(s, "exit 5").status, 5);
    disconnect(s);
}

// SFTP sees the user's home under the folder of homes; a name that would lead out of that
// folder gets no SFTP at all.
TEST_F(SSHDSessionTest, SFTPHomesStayInTheirFolder) {
    cfg_.homeRoot = dir_.path() + "/homes";
    start();
    for (const char* user : {"alice", "../up"}) {
        ssh_session s = connect(user);
        ASSERT_NE(s, nullptr) << user;
        ssh_channel ch = ssh_channel_new(s);
        ASSERT_EQ(ssh_channel_open_session(ch), SSH_OK);
        ASSERT_EQ(ssh_channel_request_subsystem(ch, "sftp"), SSH_OK);
        ssh_channel_send_eof(ch);
        Run r = drain(ch);
        EXPECT_EQ(r.status, -1) << user;
        ssh_channel_free(ch);
        disconnect(s);
    }
    struct stat st {};
    EXPECT_EQ(::stat((dir_.path() + "/homes/alice").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(::stat((dir_.path() + "/up").c_str(), &st), 0);

    // What the client makes lands in the home; "/" is the home.
    ssh_session s = connect();
    ASSERT_NE(s, nullptr);
    sftp_session sftp = sftp_new(s);
    ASSERT_NE(sftp, nullptr);
    ASSERT_EQ(sftp_init(sftp), SSH_OK);
    EXPECT_EQ(sftp_mkdir(sftp, "/made", 0755), SSH_OK);
    (void)sftp_mkdir(sftp, "../../escaped", 0755);
    sftp_free(sftp);
    disconnect(s);
    EXPECT_EQ(::stat((dir_.path() + "/homes/alice/made").c_str(), &st), 0);
    EXPECT_NE(::stat((dir_.path() + "/escaped").c_str(), &st), 0);
}

// A command's ending is a row of small packets (its last output, its exit status, the end of
// data, the close) with nothing from the client in between. Were each held back until the
// client acknowledged the one before, every command would wait out the client's delayed
// acknowledgement (about 40 ms).
TEST_F(SSHDSessionTest, TheServerSendsSmallPacketsAtOnce) {
    start();
    ssh_session s = connect();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(exec(s, "exit 0").status, 0);
    // The server's end of this connection, found among this process's descriptors by its
    // two addresses: a command's ending is a row of small packets, and each must go without
    // waiting for the client's delayed acknowledgement of the one before.
    sockaddr_in client{};
    socklen_t len = sizeof client;
    ASSERT_EQ(::getsockname(ssh_get_fd(s), reinterpret_cast<sockaddr*>(&client), &len), 0);
    int found = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(e.path().filename().string());
        sockaddr_in local{}, peer{};
        socklen_t ll = sizeof local, pl = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != port_ ||
            peer.sin_port != client.sin_port)
            continue;
        int nodelay = 0;
        socklen_t ol = sizeof nodelay;
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &ol), 0);
        EXPECT_EQ(nodelay, 1);
        ++found;
    }
    EXPECT_GE(found, 1);  // the server may hold the socket under more than one descriptor
    disconnect(s);
}

// The SFTP task falls behind (its replies wait for a client that does not read them), the
// session holds what input it may and the transport keeps the rest. Once the task catches up,
// that rest must be read back from the transport: the client has sent everything and nothing
// new arrives on the socket to bring it.
TEST_F(SSHDSessionTest, SFTPInputKeptByTheTransportArrivesWhenTheSessionCatchesUp) {
    constexpr uint32_t kChunk = 32 << 10;
    constexpr int kReads = 96;   // 3 MiB of replies: more than the client's window and a pipe
    constexpr int kWrites = 24;  // 768 KiB behind them: more than the session holds
    cfg_.homeRoot = dir_.path() + "/homes";
    ASSERT_OK(base::MkdirAll(cfg_.homeRoot + "/alice", 0700));
    spit(cfg_.homeRoot + "/alice/big", std::string(kReads * kChunk, 'r'));
    start();
    ssh_session s = connect();
    ASSERT_NE(s, nullptr);
    sftp_session sftp = sftp_new(s);
    ASSERT_NE(sftp, nullptr);
    ASSERT_EQ(sftp_init(sftp), SSH_OK);
    sftp_file big = sftp_open(sftp, "/big", O_RDONLY, 0);
    sftp_file put = sftp_open(sftp, "/put", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(put, nullptr);
    std::vector<int> reads;
    for (int i = 0; i < kReads; ++i) reads.push_back(sftp_async_read_begin(big, kChunk));
    // WRITE requests, built here: the client library has no way to send them without waiting.
    const std::string handle(static_cast<const char*>(ssh_string_data(put->handle)),
                             ssh_string_len(put->handle));
    auto be = [](uint64_t v, int bytes) {
        std::string out;
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
            out.push_back(static_cast<char>(v >> shift));
        return out;
    };
    std::string expected;
    for (int i = 0; i < kWrites; ++i) {
        const std::string data(kChunk, static_cast<char>('a' + i));
        const std::string body = std::string(1, static_cast<char>(ops::sftp::kWrite)) +
                                 be(1000 + i, 4) + be(handle.size(), 4) + handle +
                                 be(expected.size(), 8) + be(data.size(), 4) + data;
        const std::string packet = be(body.size(), 4) + body;
        ASSERT_EQ(ssh_channel_write(sftp->channel, packet.data(), packet.size()),
                  static_cast<int>(packet.size()));
        expected += data;
    }
    // The client takes the replies; the task goes on, and the writes follow.
    std::string buf(kChunk, '\0');
    for (int id : reads) ASSERT_EQ(sftp_async_read(big, buf.data(), kChunk, id), kChunk);
    const std::string path = cfg_.homeRoot + "/alice/put";
    std::string got;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
        got = slurp(path);
        if (got.size() >= expected.size()) break;
    }
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    sftp_close(big);
    sftp_close(put);
    sftp_free(sftp);
    disconnect(s);
}

TEST_F(SSHDSessionTest, WrongPasswordsAreDelayedAndLimited) {
    start();
    EXPECT_EQ(connect("alice", "nope"), nullptr);
    ssh_session s = connect("alice", nullptr);
    ASSERT_NE(s, nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ssh_userauth_password(s, nullptr, "wrong"), SSH_AUTH_DENIED) << i;
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
    // The connection is gone after the third: even the right password gets nowhere.
    EXPECT_NE(ssh_userauth_password(s, nullptr, "pw"), SSH_AUTH_SUCCESS);
    disconnect(s);
    // A new connection starts over.
    s = connect();
    ASSERT_NE(s, nullptr);
    disconnect(s);
}

// Silent connections from one address take that address's room, not everyone's.
TEST_F(SSHDSessionTest, OneAddressCannotTakeEveryConnection) {
    cfg_.limits.maxConnections = 4;
    cfg_.limits.maxPerSource = 2;
    start();
    std::vector<ssh_session> silent;
    for (int i = 0; i < 2; ++i) {
        silent.push_back(connect("alice", nullptr, "127.0.0.2"));
        ASSERT_NE(silent.back(), nullptr);
    }
    EXPECT_EQ(connect("alice", nullptr, "127.0.0.2"), nullptr);
    ssh_session s = connect();
    ASSERT_NE(s, nullptr);
    disconnect(s);
    for (ssh_session q : silent) disconnect(q);
}

// A guesser's waits are its own: another address logs in to the same account at once, even
// with the one connection slot there is, while the guesser's wrong password is delayed.
TEST_F(SSHDSessionTest, AGuesserElsewhereNeitherSlowsNorLocksOut) {
    auto sessions = sessionsWithUserPassword();
    cfg_.sessMgr = sessions.get();
    cfg_.limits.maxConnections = 1;
    start();
    ssh_session guesser = connect("user", nullptr, "127.0.0.2");
    ASSERT_NE(guesser, nullptr);
    std::atomic<int> guesses{0};
    std::thread guessing([&] {
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(ssh_userauth_password(guesser, nullptr, "wrong"), SSH_AUTH_DENIED);
            ++guesses;
        }
    });
    // The first wrong password has earned its delay; the second waits it out now.
    while (guesses < 1) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    const auto t0 = std::chrono::steady_clock::now();
    ssh_session s = connect("user", "pw1", "127.0.0.1");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 900ms);
    EXPECT_NE(s, nullptr);
    EXPECT_LT(guesses, 2);
    guessing.join();
    if (s != nullptr) disconnect(s);
    disconnect(guesser);
    stop();
}

TEST_F(SSHDSessionTest, TimeAndConnectionLimits) {
    cfg_.limits.maxConnections = 1;
    cfg_.limits.loginTime = 1s;
    cfg_.limits.idleTime = 1500ms;
    start();
    // A connection that never logs in is closed once the login time is up.
    ssh_session waiting = connect("alice", nullptr);
    ASSERT_NE(waiting, nullptr);
    std::this_thread::sleep_for(2s);
    EXPECT_NE(ssh_userauth_password(waiting, nullptr, "pw"), SSH_AUTH_SUCCESS);
    disconnect(waiting);

    // A logged-in connection with an idle shell is closed once the idle time is up.
    ssh_session s = nullptr;
    for (int i = 0; i < 50 && s == nullptr; ++i) {
        s = connect();
        if (s == nullptr) std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(s, nullptr);
    ssh_channel ch = ssh_channel_new(s);
    ASSERT_EQ(ssh_channel_open_session(ch), SSH_OK);
    ASSERT_EQ(ssh_channel_request_shell(ch), SSH_OK);
    const auto t0 = std::chrono::steady_clock::now();
    Run r = drain(ch);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_THAT(r.out, HasSubstr("exec=unset"));
    EXPECT_EQ(r.status, -1);
    ssh_channel_free(ch);
    disconnect(s);

    // The whole-connection limit holds even while data flows.
    stop();
    cfg_.limits.idleTime = 10s;
    cfg_.limits.sessionTime = 1s;
    start();
    s = connect();
    ASSERT_NE(s, nullptr);
    const auto t1 = std::chrono::steady_clock::now();
    Run slept = exec(s, "sleep");
    EXPECT_LT(std::chrono::steady_clock::now() - t1, 10s);
    EXPECT_EQ(slept.status, -1);
    disconnect(s);
}

// Connections that never log in, each from an address of its own, lose their places to new
// ones, oldest first; logged-in connections keep theirs.
TEST_F(SSHDSessionTest, PeersOfManyAddressesThatNeverLogInCannotKeepOthersOut) {
    cfg_.limits.maxConnections = 4;
    start();
    std::vector<base::Fd> silent;
    for (int i = 2; i < 6; ++i) {
        auto c = base::testing::DialFrom(base::Sprintf("127.0.0.%d", i), uint16_t(port_));
        ASSERT_TRUE(c.ok());
        silent.push_back(std::move(c).release_value());
        std::this_thread::sleep_for(20ms);  // accepted in this order
    }
    // Closed by the server: the end of the stream after whatever greeting it sent.
    const auto ended = [](const base::Fd& fd) {
        char buf[512];
        for (;;) {
            pollfd p{fd.get(), POLLIN, 0};
            if (::poll(&p, 1, 3000) != 1) return false;
            const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
            if (n <= 0) return true;
        }
    };
    std::vector<ssh_session> in;
    for (size_t i = 0; i < silent.size(); ++i) {
        SCOPED_TRACE(i);
        const auto t0 = std::chrono::steady_clock::now();
        in.push_back(connect());
        ASSERT_NE(in.back(), nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
        EXPECT_TRUE(ended(silent[i]));
    }
    // Every place held by a login: a new connection is closed unanswered.
    EXPECT_EQ(connect(), nullptr);
    for (ssh_session s : in) {
        ssh_channel ch = ssh_channel_new(s);
        EXPECT_EQ(ssh_channel_open_session(ch), SSH_OK);
        ssh_channel_free(ch);
        disconnect(s);
    }
}

}  // namespace
}  // namespace zelko::svc
