/*
 * Drives the docker shell command line by line and checks both what it prints and which requests
 * reach the container service. A recorder stands in front of the real manager: the shell's
 * requests pass through it, are noted as operation number and argument, and are then answered by
 * the manager. Reading the record also empties it, so a test discards the requests of its setup
 * before the step it wants to check. Most tests use a manager with default hooks; one supplies
 * hooks whose stop completes later on another thread, and one registers no service at all.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/thread_annotations.h"
#include "cli/shell/shell_testing.h"
#include "core/svc/containerd/containerd.h"

namespace zelko::shell {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The real manager behind a recorder of every request's operation and argument.
class recordingMgr final : public svc::Service {
  public:
    explicit recordingMgr(svc::ContainerHooks hooks)
        : mgr_(svc::NewContainerMgr(std::move(hooks))) {}
    // The entry is written before the request is moved on, since its data may be gone afterwards.
    // The lock covers only the append, so a request that takes long in the manager does not hold
    // up seen() or the recording of another request.
    svc::Msg Handle(svc::Msg request) override {
        {
            base::MutexLock lock(mu_);
            // Operation, one space, then the raw argument: a start of "web" reads 912 "web" with
            // its JSON quotes. An empty argument leaves the space at the end, as in the "920 "
            // that the image list sends.
            seen_.push_back(std::to_string(request.Ordinal) + " " + request.Data.str());
        }
        return mgr_->Handle(std::move(request));
    }
    std::string Name() const override { return "containerd"; }
    // Hands over the entries and leaves the list empty, so each call returns just what arrived
    // since the previous one.
    std::vector<std::string> seen() {
        base::MutexLock lock(mu_);
        return std::exchange(seen_, {});
    }

  private:
    const std::unique_ptr<svc::ContainerMgr> mgr_;
    base::Mutex mu_;
    std::vector<std::string> seen_ GUARDED_BY(mu_);
};

class DockerTest : public ::testing::Test {
  protected:
    explicit DockerTest(svc::ContainerHooks hooks = {})
        : mgr(std::make_shared<recordingMgr>(std::move(hooks))) {
        f.host().Register(mgr);
    }
    // The id the line printed.
    std::string idOf(const std::string& line) {
        // A wrong format is reported but does not stop the test, because a function that returns a
        // value cannot use the ASSERT macros. The cut to 12 characters drops the newline, and on
        // shorter output it returns what there is.
        std::string out = f.run(line);
        EXPECT_THAT(out, MatchesRegex("[0-9a-f]{12}\n")) << line;
        return out.substr(0, 12);
    }

    ShellFixture f;
    std::shared_ptr<recordingMgr> mgr;
};

// Comparing a whole listing with this heading is how the tests say that no container is listed.
constexpr const char* kPsHeading =
    "CONTAINER ID NAME            IMAGE              STATUS     PID    COMMAND\n";

TEST_F(DockerTest, RunParsesOptionsNameAndCommand) {
    struct Case {
        std::string line;
        std::string create;  // the argument of 911
    };
    // Options are taken before the image and also directly after it, up to the first word that is
    // not an option; the rest is the command. With several names the last one wins: in the fourth
    // case "c" replaces "a" and "b", while the --name after ls belongs to the command. A final
    // --name without a value becomes an argument too, and -d leaves no trace in the request.
    const std::vector<Case> cases = {
        {"docker run --name=web nginx:latest", R"({"name":"web","image":"nginx:latest"})"},
        {"docker run alpine:latest --name x sleep 60",
         R"({"name":"x","image":"alpine:latest","args":["sleep","60"]})"},
        {"docker run -d alpine:latest sh -c 'echo hi'",
         R"({"name":"","image":"alpine:latest","args":["sh","-c","echo hi"]})"},
        {"docker run --name a --detach -- alpine:latest --name b --name c ls --name d",
         R"({"name":"c","image":"alpine:latest","args":["ls","--name","d"]})"},
        {"docker run --name= busybox:latest --name",
         R"({"name":"","image":"busybox:latest","args":["--name"]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string id = idOf(c.line);
        EXPECT_EQ(f.shell().LastExit(), 0);
        // One run is two requests, a create and then a start of the id that create returned. As
        // seen() empties the record, each case is compared alone.
        EXPECT_EQ(mgr->seen(), (std::vector<std::string>{"911 " + c.create, "912 \"" + id + "\""}));
    }
    // Pids count up from 101 in the order of the starts. An image run without arguments shows a
    // command of its own, here nginx.
    EXPECT_THAT(f.run("docker ps"),
                HasSubstr(" web             nginx:latest       running    101    nginx\n"));
    EXPECT_THAT(f.run("docker ps"),
                HasSubstr(" x               alpine:latest      running    102    sleep 60\n"));
}

TEST_F(DockerTest, UsageUnsupportedOptionsAndErrors) {
    // The last field is 1 for an unsupported option and 0 for usage lines and service errors. A
    // --name with nothing after it counts as unsupported, whereas in "-d --name x" the x is taken
    // as the name, which leaves no image and gives the usage line.
    expectLines(
        f, {
               {"docker run --rm alpine:latest",
                "docker run: option --rm is not supported (supported: --name, -d)\n", 1},
               {"docker run --name",
                "docker run: option --name is not supported (supported: --name, -d)\n", 1},
               {"docker run - alpine:latest",
                "docker run: option - is not supported (supported: --name, -d)\n", 1},
               {"docker run -d --name x", "usage: docker run [--name n] [-d] <image> [cmd]\n", 0},
               {"docker create", "usage: docker create <image> [--name n]\n", 0},
               {"docker start", "usage: docker start <id>\n", 0},
               {"docker stop", "usage: docker stop <id>\n", 0},
               {"docker rm", "usage: docker rm [-f] <id>\n", 0},
               {"docker rm -f", "usage: docker rm [-f] <id>\n", 0},
               {"docker exec abc", "usage: docker exec <id> <cmd>\n", 0},
               {"docker logs", "usage: docker logs <id>\n", 0},
               {"docker pull", "usage: docker pull <image>\n", 0},
               {"docker inspect", "usage: docker inspect <id>\n", 0},
               {"docker frob x", "docker: unknown command 'frob'\n", 0},
               {"docker run alpine", "Error: image not found: alpine\n", 0},
               {"docker create nope --name y", "Error: image not found: nope\n", 0},
               {"docker start zz", "Error: container not found: zz\n", 0},
               {"docker inspect zz", "Error: container not found: zz\n", 0},
               {"docker logs zz", "Error: container not found\n", 0},
               {"docker exec zz ls", "Error: container not found\n", 0},
           });
    // Only the refused image reached the service; nothing was created.
    EXPECT_EQ(f.run("docker ps -a"), kPsHeading);
}

TEST_F(DockerTest, TheLifecycleOfOneContainer) {
    EXPECT_EQ(f.run("docker ps"), kPsHeading);
    const std::string id = idOf("docker create alpine:latest --name box");
    // A container that was created but not started appears only with -a, and its pid is 0.
    EXPECT_EQ(f.run("docker ps"), kPsHeading);
    EXPECT_EQ(f.run("docker ps -a"),
              std::string(kPsHeading) + id +
                  " box             alpine:latest      created    0      /bin/sh\n");
    // Drops the requests made so far, so the comparison below begins with the start.
    mgr->seen();

    EXPECT_EQ(f.run("docker start box"), "box\n");
    // The first five characters of the id are enough to find the container, and a running one is
    // refused without -f.
    EXPECT_EQ(f.run("docker rm " + id.substr(0, 5)), "Error: stop container first\n");
    EXPECT_EQ(f.run("docker exec box ls -l /"),
              "[box] exec: ls -l /\n(executed in namespace " + id + ")\n");
    EXPECT_THAT(f.run("docker logs box"),
                MatchesRegex(R"(\[.{8}\] Started box \(image=alpine:latest, )"
                             R"(pid=101\))"
                             "\n"
                             R"(\[.{8}\] Running /bin/sh)"
                             "\n"));
    // Names and id prefixes travel as typed, so it is the service that resolves them. The refused
    // remove is in the list as well.
    EXPECT_EQ(mgr->seen(), (std::vector<std::string>{
                               R"(912 "box")",
                               "914 \"" + id.substr(0, 5) + "\"",
                               R"(916 {"id":"box","args":["ls","-l","/"]})",
                               R"(917 "box")",
                           }));

    // The id can be put into the pattern unescaped because idOf checked that it is hexadecimal.
    // The creation time is the one value left open.
    const std::string inspect = f.run("docker inspect " + id);
    EXPECT_THAT(inspect, MatchesRegex("\\{\n  \"id\": \"" + id +
                                      "\",\n  \"name\": \"box\",\n  \"image\": \"alpine:latest\",\n"
                                      "  \"state\": \"running\",\n  \"cmd\": \"/bin/sh\",\n"
                                      "  \"created\": \"[^\"]+\",\n  \"env\": null,\n"
                                      "  \"mounts\": null,\n  \"limits\": \\{\n"
                                      "    \"max_mem_mb\": 512,\n    \"max_cpu_pct\": 100,\n"
                                      "    \"max_pids\": 0\n  \\},\n  \"pid\": 101,\n"
                                      "  \"exit_code\": 0,\n  \"runtime\": \"sim\"\n\\}\n"));

    EXPECT_EQ(f.run("docker stop box"), "box\n");
    EXPECT_EQ(f.run("docker rm box"), "box\n");
    EXPECT_EQ(f.run("docker ps -a"), kPsHeading);
    EXPECT_EQ(f.shell().LastExit(), 0);
}

TEST_F(DockerTest, ImagesPullAndHelp) {
    const std::string images = f.run("docker images");
    EXPECT_THAT(images,
                ::testing::StartsWith("REPOSITORY           TAG        SIZE       LAYERS\n"));
    EXPECT_THAT(images, HasSubstr("\nnginx                latest     142MB      7\n"));
    EXPECT_EQ(f.run("docker pull alpine"), "pulled (sim): alpine\n");
    // The second pull is refused by the service and not by the shell: the record below holds two
    // 921 requests.
    EXPECT_EQ(f.run("docker pull alpine"), "image already exists: alpine\n");
    EXPECT_THAT(f.run("docker images"),
                HasSubstr("\nalpine               latest                0\n"));
    EXPECT_EQ(mgr->seen(),
              (std::vector<std::string>{"920 ", R"(921 "alpine")", R"(921 "alpine")", "920 "}));

    EXPECT_EQ(f.run("docker"),
              "docker — container management\n"
              "\n"
              "  docker ps [-a]                  List containers\n"
              "  docker run [--name n] [-d] <image> [cmd]  Create and start container\n"
              "  docker create <image> [--name n] Create container\n"
              "  docker start <id>               Start container\n"
              "  docker stop <id>                Stop container\n"
              "  docker rm [-f] <id>             Remove container (-f: stop it first)\n"
              "  docker exec <id> <cmd>          Execute in container\n"
              "  docker logs <id>                View container logs\n"
              "  docker inspect <id>             Inspect container\n"
              "  docker images                   List images\n"
              "  docker pull <image>             Pull image\n");
}

TEST(DockerWithoutService, ListsPrintOnlyTheirHeadings) {
    ShellFixture f;
    // Without a service the lists still print their headings, while pull names the service it
    // could not find. The exit status is 0 even after that error.
    EXPECT_EQ(f.run("docker ps -a"), kPsHeading);
    EXPECT_EQ(f.run("docker images"), "REPOSITORY           TAG        SIZE       LAYERS\n");
    EXPECT_EQ(f.run("docker pull x"), "Error: service not found: containerd\n");
    EXPECT_EQ(f.shell().LastExit(), 0);
}

// A runtime whose stop ends the process a little later, from a thread of its own.
class slowStop {
  public:
    // The thread exists only if stop was called. Destroying a std::thread that is still joinable
    // ends the program, and the thread uses exited_, so it has to finish first.
    ~slowStop() {
        if (ender_.joinable()) ender_.join();
    }
    // Both hooks capture this object, so it must outlive the manager that holds them.
    svc::ContainerHooks hooks() {
        svc::ContainerHooks h;
        h.start = [this](const svc::Container&,
                         svc::ContainerExited exited) -> base::Result<int64_t> {
            // Kept for the stop hook, which later uses it to report the end of the process.
            exited_ = std::move(exited);
            return int64_t{77};
        };
        h.stop = [this](const svc::Container&) -> base::Result<void> {
            // Stop returns success at once, while the end is reported 350 ms later. One object
            // serves a single stop, as assigning over a joinable thread would end the program.
            ender_ = std::thread([this] {
                std::this_thread::sleep_for(std::chrono::milliseconds(350));
                exited_(-1);
            });
            return {};
        };
        return h;
    }

  private:
    svc::ContainerExited exited_;
    std::thread ender_;
};

// Built before the fixture's manager, which holds its hooks, and gone after it.
struct slowStopHolder {
    slowStop runtime;
};

// Bases are built in the order listed and destroyed in reverse. With DockerTest first, hooks()
// would be called on a runtime that does not exist yet.
class DockerRealTest : private slowStopHolder, public DockerTest {
  protected:
    DockerRealTest() : DockerTest(runtime.hooks()) {}
};

TEST_F(DockerRealTest, ForcedRemoveWaitsForTheProcessToEnd) {
    const std::string id = idOf("docker run --name slow busybox:latest");
    EXPECT_EQ(f.run("docker rm slow"), "Error: stop container first\n");
    mgr->seen();
    EXPECT_EQ(f.run("docker rm -f slow"), "slow\n");
    std::vector<std::string> seen = mgr->seen();
    // An ASSERT, because front() and back() below need a vector that is not empty.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.front(), R"(913 "slow")");
    EXPECT_EQ(seen.back(), R"(914 "slow")");
    // Polled every 100 ms until the end came.
    EXPECT_GE(seen.size(), 4u);
    // At 100 ms a poll, 350 ms needs about four polls between the stop and the remove; the wide
    // upper bound leaves room for a busy machine.
    EXPECT_LE(seen.size(), 12u);
    // Between the first request, the stop, and the last, the remove, there is nothing but status
    // polls.
    for (size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i], R"(915 "slow")");
    EXPECT_EQ(f.run("docker ps -a"), kPsHeading);
}

}  // namespace
}  // namespace zelko::shell
