/*
 * Runs the typed client against a real package manager that writes to a real file host, both
 * called directly in this process. The cases form one ordered story on a single manager: each
 * expected text depends on what the earlier cases installed or removed.
 */
#include "core/svc/pkgmgr/client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/svc/fshost/fshost.h"
#include "core/svc/pkgmgr/pkgmgr.h"
#include "core/svc/svc_testing.h"

namespace zelko::svc {
namespace {

using Case = testing::ClientCase<PkgClient>;
using testing::Outcome;

// Joins the names with single spaces in reply order; an empty list becomes "none", so that it
// shows up in the table.
std::string names(const std::vector<PkgInfo>& rows) {
    std::string out;
    for (const PkgInfo& p : rows) out += (out.empty() ? "" : " ") + p.Name;
    return out.empty() ? "none" : out;
}

// Installing a file package with its dependency and removing it again through the client.
TEST(PkgClientTest, AgainstTheManager) {
    std::unique_ptr<FsHost> fs = NewFsHost();
    DirectCaller files(*fs);
    pkgDef a, b;
    a.Name = "a";
    a.Version = "1";
    a.Desc = "first";
    a.Files = {{"/etc/a", "x"}};
    b.Name = "b";
    b.Version = "2";
    b.Desc = "second";
    b.Deps = {"a"};
    // With an empty install directory nothing is loaded or saved, so the manager starts with no
    // packages whatever the disk holds.
    PkgMgr mgr(&files, "", {a, b}, PkgFetchOptions{});
    const std::vector<Case> cases = {
        {[](PkgClient& c) { return Outcome(c.List(), names); }, "none"},
        {[](PkgClient& c) {
             // at(0) also checks that the dependency was reported, since b lists a and a was not
             // yet installed.
             return Outcome(c.Install("b"), [](const PkgInstallReply& r) {
                 return r.Name + " " + r.Version + " after " + r.DepsInstalled.at(0);
             });
         },
         "b 2 after a"},
        {[](PkgClient& c) { return Outcome(c.Install("b")); }, "refused: already installed: b"},
        {[](PkgClient& c) { return Outcome(c.Install("zz")); }, "refused: package not found: zz"},
        {[](PkgClient& c) {
             // a was never asked for by name; it is installed because b brought it in.
             return Outcome(c.Info("a"), [](const PkgInfo& p) {
                 return p.Name + (p.Installed ? " installed" : "");
             });
         },
         "a installed"},
        {[](PkgClient& c) { return Outcome(c.Info("zz")); }, "refused: package not found: zz"},
        {[](PkgClient& c) { return Outcome(c.Search("sec"), names); }, "b"},
        {[](PkgClient& c) { return Outcome(c.Search("zz"), names); }, "none"},
        {[](PkgClient& c) { return Outcome(c.List(), names); }, "a b"},
        {[](PkgClient& c) {
             return Outcome(c.Remove("a"), [](const PkgRemoveReply& r) { return r.Removed; });
         },
         "a"},
        {[](PkgClient& c) { return Outcome(c.Remove("a")); }, "refused: not installed: a"},
    };
    // Moving a case changes the outcome of those after it.
    testing::RunClientCases(mgr, cases);
}

}  // namespace
}  // namespace zelko::svc
