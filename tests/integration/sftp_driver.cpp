// Serves SFTP on standard input and output for one home directory, the way the SSH server
// serves a channel, so that OpenSSH's `sftp -D` can talk to it without SSH.
//
//   sftp_driver <home> [user]

#include <cstdio>
#include <string>

#include "base/io.h"
#include "core/svc/sshd/sftp.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: sftp_driver <home> [user]\n");
        return 2;
    }
    zelko::svc::SFTPAccount account{argc == 3 ? argv[2] : "user", argv[1]};
    zelko::base::FdReader in(0);
    zelko::base::FdWriter out(1);
    auto r = zelko::svc::ServeSFTP(in, out, account);
    if (!r.ok()) {
        std::fprintf(stderr, "%s\n", r.error().Message().c_str());
        return 1;
    }
    return 0;
}
