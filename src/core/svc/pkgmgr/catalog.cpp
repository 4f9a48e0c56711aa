// The package manager's catalogue: fifteen file packages of small stub files and the compiler
// toolchain, an archive package pinned to its release archive's SHA-256.

#include "core/svc/pkgmgr/pkgmgr.h"

namespace zelko::svc {

// Builds the catalogue afresh on each call and hands it over by value; NewPkgMgr moves it into the
// manager, which keys the entries by Name. Names must therefore be unique: byName keeps the first
// of two equal names and drops the second. The order of the entries here has no effect on lookups
// or on replies, since the map sorts them.
std::vector<pkgDef> defaultRepo() {
    std::vector<pkgDef> repo;
    // The arguments are positional: name, version, description, size, dependencies, then a map
    // from absolute path to the full text of the file. A path can appear once per package. The
    // archive fields are not set here, so this helper suits file packages only.
    auto add = [&](std::string name, std::string version, std::string desc, std::string size,
                   std::vector<std::string> deps, std::map<std::string, std::string> files) {
        pkgDef def;
        def.Name = std::move(name);
        def.Version = std::move(version);
        def.Desc = std::move(desc);
        def.Size = std::move(size);
        def.Deps = std::move(deps);
        def.Files = std::move(files);
        repo.push_back(std::move(def));
    };

    // Size is text for display and is not worked out from Files: this entry says 30MB and writes
    // one short file. The files count in replies does come from the map, here 1.
    add("containerd", "1.7.13", "Container runtime (low-level)", "30MB", {},
        {{"/etc/containerd/config.toml",
          "version = 2\n\n[grpc]\n  address = \"/run/containerd/containerd.sock\"\n\n"
          "[plugins.\"io.containerd.grpc.v1.cri\"]\n  sandbox_image = \"pause:3.9\"\n"}});
    // A dependency is named as it stands in the catalogue. Installing docker on an empty machine
    // writes containerd's file first and reports containerd in DepsInstalled; with containerd
    // already in, it is passed over and not reported.
    add("docker", "25.0.3", "Container runtime engine", "65MB", {"containerd"},
        {{"/etc/docker/daemon.json",
          "{\n  \"storage-driver\": \"overlay2\",\n  \"log-driver\": \"json-file\",\n"
          "  \"log-opts\": {\n    \"max-size\": \"10m\"\n  }\n}\n"}});
    add("git", "2.44.0", "Distributed version control system", "12MB", {},
        {{"/etc/gitconfig",
          "[core]\n\tautocrlf = input\n\teditor = vim\n[user]\n\tname = root\n"
          "\temail = root@localhost\n[init]\n\tdefaultBranch = main\n"},
         {"/usr/share/doc/git/README",
          "git 2.44.0 on Zelko\n\nUsage:\n  git init\n  git add <file>\n"
          "  git commit -m <message>\n  git log\n"}});
    add("htop", "3.3.0", "Interactive process viewer", "0.5MB", {},
        {{"/etc/htoprc", "fields=0 48 17 18 38 39 40 2 46 47 49 1\nsort_key=46\ntree_view=1\n"}});
    add("jq", "1.7.1", "Command-line JSON processor", "1.0MB", {},
        {{"/usr/share/doc/jq/README",
          "jq 1.7.1\n\nA lightweight command-line JSON processor.\n\n"
          "Example:\n  echo '{\"a\": 1}' | jq .a\n"}});
    add("nginx", "1.25.4", "High-performance HTTP server and reverse proxy", "2.1MB", {},
        {{"/etc/nginx/nginx.conf",
          "worker_processes auto;\n\nevents {\n    worker_connections 1024;\n}\n\n"
          "http {\n    include mime.types;\n    server {\n        listen 80;\n"
          "        root /var/www;\n        index index.html;\n    }\n}\n"},
         {"/etc/nginx/mime.types",
          "types {\n    text/html html htm;\n    text/css css;\n"
          "    application/javascript js;\n    application/json json;\n}\n"}});
    // npm is added further down, which is fine because install looks dependencies up by name in
    // the finished map. Install goes one level deep, so a package named as a dependency should
    // need none itself; npm and containerd both have empty lists.
    add("nodejs", "21.6.1", "JavaScript runtime built on V8", "35MB", {"npm"},
        {{"/usr/share/doc/nodejs/README",
          "Node.js 21.6.1 on Zelko\n\nUsage:\n  node <script.js>\n"},
         {"/usr/lib/node/repl.js", "console.log(\"Node.js v21.6.1 on Zelko\");\n"},
         {"/usr/lib/node/package.json",
          "{\n  \"name\": \"zelko-node\",\n  \"version\": \"21.6.1\"\n}\n"}});
    add("npm", "10.4.0", "Node.js package manager", "15MB", {},
        {{"/etc/npmrc", "registry=https://registry.npmjs.org/\nprefix=/usr/local\n"}});
    add("openssh", "9.6p1", "Secure shell client and server", "6.8MB", {},
        {{"/etc/ssh/sshd_config",
          "Port 22\nPermitRootLogin yes\nPasswordAuthentication yes\nX11Forwarding no\n"
          "UseDNS no\n"},
         {"/etc/ssh/ssh_config",
          "Host *\n    ServerAliveInterval 60\n    ServerAliveCountMax 3\n"}});
    // The empty .keep file stands for its folder: installing creates the parent of each listed
    // path, so /var/lib/postgresql/data comes into being along with it.
    add("postgresql", "16.2", "Advanced open-source relational database", "52MB", {},
        {{"/etc/postgresql/postgresql.conf",
          "listen_addresses = 'localhost'\nport = 5432\nmax_connections = 100\n"
          "shared_buffers = 128MB\nwal_level = replica\nlog_destination = 'stderr'\n"},
         {"/etc/postgresql/pg_hba.conf",
          "# TYPE  DATABASE  USER  ADDRESS       METHOD\nlocal   all       all                 "
          "trust\nhost    all       all   127.0.0.1/32  md5\n"},
         {"/var/lib/postgresql/data/.keep", ""}});
    add("python3", "3.12.2", "Python programming language interpreter", "48MB", {},
        {{"/usr/lib/python3/os.py",
          "def getcwd():\n    return \"/\"\n\n\ndef listdir(path=\".\"):\n    return []\n"},
         {"/usr/lib/python3/sys.py", "version = \"3.12.2\"\nplatform = \"zelko\"\n"},
         {"/usr/lib/python3/json.py", "# json: a stub of the standard module\n"},
         {"/usr/lib/python3/hello.py",
          "#!/usr/bin/env python3\nprint(\"Hello from Python on Zelko!\")\n"},
         {"/usr/share/doc/python3/README",
          "python3 3.12.2 on Zelko\n\nRun a script:\n  python3 /usr/lib/python3/hello.py\n"}});
    // As with postgresql, .keep brings the data folder into being, here the one that redis.conf
    // names as dir.
    add("redis", "7.2.4", "In-memory data structure store", "4.2MB", {},
        {{"/etc/redis/redis.conf",
          "bind 127.0.0.1\nport 6379\ndaemonize yes\ndir /var/lib/redis\n"
          "dbfilename dump.rdb\nmaxmemory 256mb\nmaxmemory-policy allkeys-lru\n"},
         {"/var/lib/redis/.keep", ""}});
    add("rust", "1.76.0", "Rust programming language", "250MB", {},
        {{"/usr/share/doc/rust/README",
          "Rust 1.76.0 on Zelko\n\nUsage:\n  rustc main.rs\n  cargo build --release\n"},
         {"/etc/rust/config.toml",
          "[build]\ntarget = \"x86_64-unknown-zelko\"\n\n[profile.release]\nopt-level = 3\n"}});
    add("tmux", "3.4", "Terminal multiplexer", "1.2MB", {},
        {{"/etc/tmux.conf",
          "set -g mouse on\nset -g history-limit 10000\nset -g default-terminal "
          "\"screen-256color\"\nbind r source-file ~/.tmux.conf\n"}});
    add("vim", "9.1.0", "Vi IMproved — advanced text editor", "8.5MB", {},
        {{"/etc/vim/vimrc",
          "set number\nset tabstop=4\nset shiftwidth=4\nset expandtab\nsyntax on\n"
          "set hlsearch\nset autoindent\ncolorscheme desert\n"},
         {"/usr/share/doc/vim/README", "Vim 9.1 on Zelko\n\nType :help for help.\n"}});

    // The release archive holds bin/cmake inside one top-level folder named for the release.
    pkgDef toolchain;
    // The shared constant keeps this entry's name equal to the one the shell looks for, so the
    // package must not be renamed here alone.
    toolchain.Name = std::string(kToolchainPackage);
    toolchain.Version = "3.28.4";
    toolchain.Desc = "CMake build system for the C++ toolchain";
    toolchain.Size = "150MB";
    // Version, ArchiveURL, SHA256 and ArchiveRoot describe one release and must change together. A
    // new URL with the old digest downloads in full and is then refused before anything is
    // extracted.
    toolchain.ArchiveURL =
        "https://github.com/Kitware/CMake/releases/download/v3.28.4/"
        "cmake-3.28.4-linux-x86_64.tar.gz";
    // The digest covers the compressed archive as downloaded, not the files within it. Either
    // letter case will do, since the pin is lowered before the comparison, but an empty pin makes
    // the install fail.
    toolchain.SHA256 = "1f74731c80cbba3263c64fca6f6af0fb8dd1d06365425e404f79564773080d11";
    // Must match the archive's top-level folder exactly: findBinDir looks for its bin folder under
    // this name, and remove reports this folder as the payload left on disk.
    toolchain.ArchiveRoot = "cmake-3.28.4-linux-x86_64";
    repo.push_back(std::move(toolchain));
    return repo;
}

}  // namespace zelko::svc
