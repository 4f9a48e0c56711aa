/*
 * Drives one manager through a container's whole life by way of the typed client and compares each
 * result as text. The cases share that manager and build on one another, so their order matters:
 * "web" must be created before it is started, and stopped before it can be removed.
 */
#include "core/svc/containerd/client.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/svc/containerd/containerd.h"
#include "core/svc/svc_testing.h"

namespace zelko::svc {
namespace {

using Case = testing::ClientCase<ContainerClient>;
using testing::Outcome;

std::string nameAndState(const Container& c) {
    return c.Name + " " + c.State;
}

// A container's life through the client, against the manager with the simulated runtime.
TEST(ContainerClientTest, AgainstTheManager) {
    // With no hooks set, start, stop, exec, logs and pull take their simulated branches, and no
    // process is run.
    std::unique_ptr<ContainerMgr> mgr = NewContainerMgr(ContainerHooks{});
    const std::vector<Case> cases = {
        {[](ContainerClient& c) {
             return Outcome(c.Create({"web", "alpine:latest", "", {}, {}, {}, {}}), nameAndState);
         },
         "web created"},
        {[](ContainerClient& c) {
             // The unknown image is refused before a record is made, which is why the list further
             // down still counts one container.
             return Outcome(c.Create({"", "nope:1", "", {}, {}, {}, {}}));
         },
         "refused: image not found: nope:1"},
        {[](ContainerClient& c) { return Outcome(c.Start("web"), nameAndState); }, "web running"},
        {[](ContainerClient& c) { return Outcome(c.Start("web")); },
         "refused: container already running"},
        {[](ContainerClient& c) {
             return Outcome(c.Inspect("web"), [](const Container& r) { return r.Image; });
         },
         "alpine:latest"},
        {[](ContainerClient& c) {
             return Outcome(c.List(), [](const std::vector<Container>& all) {
                 return std::to_string(all.size()) + " " + all.at(0).Name;
             });
         },
         "1 web"},
        {[](ContainerClient& c) {
             // The second line of the simulated output holds the random container id, so only the
             // text before the first newline is compared.
             return Outcome(c.Exec({"web", "echo hi", {}}),
                            [](const std::string& out) { return out.substr(0, out.find('\n')); });
         },
         "[web] exec: echo hi"},
        {[](ContainerClient& c) {
             return Outcome(c.Exec({"web", "", {}}));
         },
         "refused: empty command"},
        {[](ContainerClient& c) {
             // The text also holds clock times, so only its fixed end is checked. On a mismatch
             // the whole text becomes the outcome and shows up in the failure.
             return Outcome(c.Logs("web"), [](const std::string& out) {
                 return std::string(out.ends_with("] Running /bin/sh\n") ? "logged" : out);
             });
         },
         "logged"},
        {[](ContainerClient& c) { return Outcome(c.Remove("web")); },
         "refused: stop container first"},
        {[](ContainerClient& c) { return Outcome(c.Stop("web"), nameAndState); }, "web stopped"},
        {[](ContainerClient& c) { return Outcome(c.Remove("web")); }, "ok"},
        {[](ContainerClient& c) { return Outcome(c.Inspect("web")); },
         "refused: container not found: web"},
        {[](ContainerClient& c) {
             // Counts the built-in catalogue, so this has to come before the pulls below, the
             // first of which adds a ninth image.
             return Outcome(c.Images(), [](const std::vector<ContainerImage>& all) {
                 return std::to_string(all.size());
             });
         },
         "8"},
        {[](ContainerClient& c) { return Outcome(c.Pull("alpine:3"), std::identity()); },
         "pulled (sim): alpine:3"},
        {[](ContainerClient& c) { return Outcome(c.Pull("alpine:3"), std::identity()); },
         "image already exists: alpine:3"},
    };
    testing::RunClientCases(*mgr, cases);
}

}  // namespace
}  // namespace zelko::svc
