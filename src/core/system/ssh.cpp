// The SSH login process, and the owner account made at first boot (console or remote).
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "base/fmt.h"
#include "base/json.h"
#include "base/proc.h"
#include "base/strconv.h"
#include "core/hwidentity/hwidentity.h"
#include "core/svc/child.h"
#include "core/svc/fshost/provision.h"
#include "core/svc/fshost/state.h"
#include "core/svc/sshd/sshd.h"
#include "core/system/datapart.h"
#include "core/system/internal.h"
#include "core/system/system.h"

namespace zelko::system {

namespace {

// One line with the terminal's echo off when the reader is a terminal.
std::optional<std::string> readSecret(base::LineReader& in, base::Writer& out) {
    const int fd = in.fd();
    struct termios saved {};
    // Input from a pipe or file, or a terminal whose settings cannot be read, is read as a plain
    // line with no settings changed.
    if (fd < 0 || !::isatty(fd) || ::tcgetattr(fd, &saved) != 0) return in.ReadLine();
    // Only this copy is altered; the untouched settings are put back after the read.
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSANOW, &quiet);
    // End of input gives an empty optional and does not leave early, so the echo is restored in
    // that case too.
    std::optional<std::string> line = in.ReadLine();
    ::tcsetattr(fd, TCSANOW, &saved);
    (void)out.Write("\n");  // the typed line end was not echoed
    return line;
}

}  // namespace

// Serves one login with a kernel and service host of its own, taking the user, state directory and
// router from its environment. Without ZELKO_SSH_EXEC it runs an interactive shell; with it, one
// command whose output and exit status become those of the process.
int RunSSH() {
    // The host programs the session runs are of the same user: none of them may take this
    // process's router connection (pidfd_getfd) and call the services as its login.
    if (auto denied = base::DenyTracing(); !denied.ok()) {
        (void)base::Stderr().Write("zelko: " + denied.error().Message() + "\n");
        // Refuses the login before the router is contacted or the shell exists, since the
        // protection could not be set up.
        return 1;
    }
    const std::string user = internal::env("ZELKO_SSH_USER");
    const std::string stateDir = internal::env("ZELKO_STATE_DIR");
    const std::string router = internal::env("ZELKO_SVC_ROUTER");
    const std::string exec = internal::env("ZELKO_SSH_EXEC");
    const std::string profile = internal::env("ZELKO_BOOT_PROFILE");

    kernel::BootResult b = kernel::Boot();
    std::unique_ptr<svc::SvcHost> host = svc::NewSvcHost(*b.kernel, b.root);
    // Service calls then go through the router at this address; with an empty value the host is
    // left as it was made.
    if (!router.empty()) host->UseRouter(router);
    std::shared_ptr<svc::SessionMgr> sessions = svc::NewSessionMgr();
    (void)svc::LoadState(stateDir, nullptr, *sessions);  // no saved users: the defaults

    // The SSH server authenticated this name before it started the process.
    std::unique_ptr<shell::Shell> sh = internal::newLoginShell(*b.kernel, b.root, *host, *sessions,
                                                               nullptr, stateDir, profile, user);
    if (exec.empty()) {
        sh->LoginAsInteractive(user);
        sh->Run();
        // An interactive session ends with 0, whatever its last command returned, unless the
        // scanner reports an overlong line.
        return sh->scanner()->Overlong() ? 1 : 0;
    }
    (void)base::Stdout().Write(sh->Exec(exec));
    return static_cast<int>(sh->LastExit());
}

namespace internal {

// Makes a shell that is already logged in. It takes a user name but no password, so the caller
// must have authenticated the user. The network tools and host kind are set before the login. The
// file host may be null, as it is for an SSH session.
std::unique_ptr<shell::Shell> newLoginShell(kernel::Kernel& k, kernel::Handle root,
                                            svc::SvcHost& host, svc::SessionMgr& sessions,
                                            svc::FsHost* fsHost, std::string stateDir,
                                            std::string_view profile, std::string_view user) {
    auto sh = std::make_unique<shell::Shell>(k, root, host, sessions, fsHost, std::move(stateDir),
                                             nullptr);
    sh->SetNetTools(netTools());
    sh->SetHostKind(hostKindOf(profile));
    sh->LoginAs(user);
    return sh;
}

// Compares the profile's text form, since an SSH process receives it through its environment. Any
// other text, the empty one included, gives Developer.
shell::HostKind hostKindOf(std::string_view profile) {
    const bool machine = profile == boot::String(boot::ProfileLiveUSB) ||
                         profile == boot::String(boot::ProfileInstalledDisk);
    return machine ? shell::HostKind::Machine : shell::HostKind::Developer;
}

// Makes sure the machine has an owner before boot goes on. It returns success without asking when
// the profile skips the wizard, the machine has no identity or an owner is already bound to it.
// Otherwise it ends with an owner created, a cancelled setup or a failed save.
base::Result<void> runDeviceProvisioning(base::LineReader& in, svc::SessionMgr& sessMgr,
                                         svc::FsHost* fsHost, std::string_view stateDir,
                                         boot::Profile profile, base::Writer& out,
                                         std::string_view machineID, std::string_view device,
                                         const setupScreen& screen) {
    if (boot::SkipOwnerWizard(profile)) return {};
    // Without an identity there is nothing to bind an owner to, so set-up is skipped and not
    // treated as an error.
    if (machineID.empty() || !sessMgr.NeedsProvisioning(machineID)) return {};
    std::string intro = "\n  Device setup required — create an owner account for this machine.\n";
    intro += base::Sprintf("  Device ID: %s\n", device);
    // Saved state bound to another machine's id gets an extra note, which explains why an owner is
    // asked for again.
    if (const std::string bound = sessMgr.MachineID(); !bound.empty() && bound != machineID) {
        intro +=
            "  Note: saved state is from a different device; a new owner account is required.\n";
    }
    (void)out.Write(intro + "\n");
    // Both ways of creating the owner end here. With a file host, the success message appears only
    // after the state is saved, and a failed save is returned as the error. Without a file host
    // nothing is saved.
    auto saved = [&]() -> base::Result<void> {
        if (fsHost != nullptr) TRY(svc::SaveState(stateDir, *fsHost, sessMgr));
        (void)out.Write(
            base::Sprintf("  Owner %q created and bound to this device.\n\n", sessMgr.OwnerUser()));
        return {};
    };
    // The set-up screen first; without a display, or when it is left, the console asks.
    auto create = [&](std::string_view owner, std::string_view pass,
                      std::string_view confirm) -> base::Result<void> {
        return svc::ProvisionOwner(sessMgr, fsHost, machineID, owner, pass, confirm);
    };
    // The screen is optional: an empty function goes directly to the console questions.
    if (screen) {
        (void)out.Write("  The set-up opens on the screen; without a display it goes on here.\n\n");
        // The screen makes the owner itself through the create callback, so after its success only
        // the save remains. Any error from it leads on to the console.
        if (screen(device, create).ok()) return saved();
    }
    const base::Error cancelled =
        base::Error::New("device setup cancelled", base::ErrorCode::Canceled);
    // Asks until an owner is made; end of input at any of the three questions cancels.
    for (;;) {
        (void)out.Write("  owner username: ");
        std::optional<std::string> name = in.ReadLine();
        if (!name) return cancelled;
        (void)out.Write("  password: ");
        std::optional<std::string> pass = readSecret(in, out);
        if (!pass) return cancelled;
        (void)out.Write("  confirm password: ");
        std::optional<std::string> confirm = readSecret(in, out);
        if (!confirm) return cancelled;
        // Only the name is trimmed. Spaces in a password are part of it and are passed on as
        // typed.
        const std::string user(base::strconv::TrimSpace(*name));
        auto made = svc::ProvisionOwner(sessMgr, fsHost, machineID, user, *pass, *confirm);
        if (!made.ok()) {
            (void)out.Write("  Error: " + made.error().Message() + "\n");
            // A refused owner starts again from the user name, so all three answers are asked for
            // anew.
            continue;
        }
        return saved();
    }
}

// Prefers a child process for the SSH server and falls back on a server inside this process.
// phaseServices runs it in a task of its own, beside the registration of the other services.
void startSSHD(bootState& st) {
    (void)st.host->EnsureRouter();  // without it sessions cannot run, but logins still answer
    const auto arg =
        base::json::Marshal(svc::SSHDArg{st.stateDir, std::string(boot::String(st.profile))});
    // An argument that could not be encoded becomes a failed start, so it is logged and falls back
    // in the same way as a child that did not come up.
    base::Result<void> child =
        arg.ok() ? st.host->RegisterRemote("sshd", arg.value()) : base::Result<void>(arg.error());
    if (!child.ok()) {
        st.log("svchost", "sshd: " + child.error().Message());
        startSSHDInProcess(st);
        return;
    }
    if (svc::ComponentMgr* comps = st.compMgr())
        comps->RegisterRuntime("sshd", "core", st.host->RemotePID("sshd"), 0);
}

// The fallback server gets its accounts straight from the session manager, and its state directory
// and boot profile match what the child would have been given.
void startSSHDInProcess(bootState& st) {
    svc::SSHDConfig cfg;
    cfg.sessMgr = st.sessMgr();
    cfg.stateDir = st.stateDir;
    cfg.homeRoot = svc::SSHDHomeRoot(st.stateDir);
    cfg.routerSock = st.host->RouterSocket();
    // If the path of the running program cannot be found, selfBin keeps its default and the server
    // still starts.
    if (auto self = svc::selfExecutable(); self.ok()) cfg.selfBin = *self;
    cfg.bootProfile = std::string(boot::String(st.profile));
    st.sshd = std::make_unique<svc::SSHServer>(std::move(cfg));
    if (svc::ComponentMgr* comps = st.compMgr()) comps->RegisterRuntime("sshd", "core", 1, 0);
    // The task holds a plain pointer, so the server owned by the boot state must stay alive until
    // the task has ended.
    svc::SSHServer* server = st.sshd.get();
    // The listen address depends on the user id this process runs under.
    const std::string address = svc::SSHDListenAddress(::getuid());
    st.startTask("sshd", [server, address](base::CancelToken&) {
        if (auto served = server->ListenAndServe(address); !served.ok())
            (void)base::Stdout().Write("[sshd] error: " + served.error().Message() + "\n");
    });
}

// Creates the first owner without a console, so it asks nothing and returns each refusal as an
// error. All checks come before the owner is made, so a refusal changes nothing.
base::Result<void> provisionOwnerHeadless(bootState& st, std::string_view user,
                                          std::string_view pass) {
    if (!st.stateDir.starts_with("/zelko-data")) {
        return base::Errorf(
            "refusing: state lives at %s (not the data partition), so this owner would be gone "
            "at the next reboot — run `setup <disk> --data-only`, reboot, then try again",
            st.stateDir);
    }
    const hwidentity::Identity id = hwidentity::Fingerprint(IdentitySources());
    if (id.MachineID.empty()) {
        return base::Error::New(
            "machine identity unavailable — cannot bind an owner to this device");
    }
    // Works only while the device still needs an owner: a remote request cannot replace an
    // existing one, and the error names that owner.
    if (!st.sessMgr()->NeedsProvisioning(id.MachineID)) {
        return base::Error::New("refusing: this device already has its owner (" +
                                    st.sessMgr()->OwnerUser() +
                                    "); remote set-up only makes the first",
                                base::ErrorCode::AlreadyExists);
    }
    // Nobody types the password a second time here, so it is also passed as its own confirmation.
    TRY(svc::ProvisionOwner(*st.sessMgr(), st.fsHost(), id.MachineID, user, pass, pass));
    // The owner already exists in memory at this point. A failed save is reported as an error but
    // does not remove the account, which then lasts only until the reboot.
    if (auto saved = svc::SaveState(st.stateDir, *st.fsHost(), *st.sessMgr()); !saved.ok()) {
        return base::Errorf(
            "owner %q created but state could not be saved (%v) — it will be gone at reboot",
            std::string(user), saved.error().Message());
    }
    st.print(
        base::Sprintf("  Owner %q created and bound to this device (%s), provisioned remotely.\n",
                      std::string(user), id.Label));
    return {};
}

}  // namespace internal

}  // namespace zelko::system
