/*
 * Checks the component table through its encoded replies, since clients depend on the exact bytes.
 * Most tests send raw requests to a manager with a fixed clock and compare the JSON or the refusal
 * text; one runs the typed client against the same service. The later tests follow a record
 * through its life: seeded or made by registration, stopped and started again, declared anew.
 * Operations are often given as plain numbers, which pins the numbers themselves and not just the
 * constants.
 */
#include "core/svc/component_mgr/componentmgr.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/svc/component_mgr/client.h"
#include "core/svc/component_mgr/ops.h"
#include "core/svc/svc_testing.h"

namespace zelko::svc {
namespace {

using testing::request;

// 2026-01-01T00:00:00.5Z; start times keep whole seconds.
const base::Time kNow = base::Time::Unix(1767225600, 500000000).UTC();
const std::string kNowText = "2026-01-01T00:00:00Z";

// Shows which empty values are left out. A component that never ran has no "pid", "koid" or
// "started_at", a capability without a path has no "path", and "enforce" is missing when false.
// "restarts" is written even when 0, as the other two sandbox flags are when false.
const std::string kContainerd =
    R"({"name":"containerd","url":"zelko:///core/containerd","realm":"core",)"
    R"("binary":"/svc/containerd","state":"resolved","restarts":0,"manifest":{"program":)"
    R"({"runner":"init-task","binary":"init!svc.ContainerMgr"},"use":[{"type":"protocol",)"
    R"("name":"zelko.kernel.VmexResource"},{"type":"directory","name":"dev"}],"expose":)"
    R"([{"type":"protocol","name":"zelko.container.Runner"}],"sandbox":{"dev_access":true,)"
    R"("net_access":true,"fs_access":["/data","/tmp"]}}})";
// An empty list is written as null, not as [] and not left out: see "use" and "fs_access".
const std::string kDevmgr =
    R"({"name":"devmgr","url":"zelko:///core/devmgr","realm":"core","binary":"/svc/devmgr",)"
    R"("state":"resolved","restarts":0,"manifest":{"program":{"runner":"init-task",)"
    R"("binary":"init!svc.DevMgr"},"use":null,"expose":[{"type":"directory","name":"dev",)"
    R"("path":"/dev"}],"sandbox":{"dev_access":true,"net_access":false,"fs_access":null}}})";
const std::string kDisplay =
    R"({"name":"display","url":"zelko:///core/display","realm":"core",)"
    R"("binary":"/svc/display","state":"resolved","restarts":0,"manifest":{"program":)"
    R"({"runner":"init-task","binary":"init!svc.Display"},"use":[{"type":"protocol",)"
    R"("name":"zelko.hardware.display.Controller"}],"expose":[{"type":"protocol",)"
    R"("name":"zelko.ui.radere.Compositor"}],"sandbox":{"dev_access":true,)"
    R"("net_access":false,"fs_access":null}}})";
// Also the expected answer of single lookups, both by raw request and through the client. Its
// capability has a path, so "path" is present here.
const std::string kFshost =
    R"({"name":"fshost","url":"zelko:///core/fshost","realm":"core","binary":"/svc/fshost",)"
    R"("state":"resolved","restarts":0,"manifest":{"program":{"runner":"init-task",)"
    R"("binary":"init!svc.FsHost"},"use":null,"expose":[{"type":"protocol",)"
    R"("name":"zelko.fs.Admin","path":"/svc/zelko.fs.Admin"}],"sandbox":)"
    R"({"dev_access":false,"net_access":false,"fs_access":["/data","/tmp"]}}})";
const std::string kNetstack =
    R"({"name":"netstack","url":"zelko:///core/netstack","realm":"core",)"
    R"("binary":"/svc/netstack","state":"resolved","restarts":0,"manifest":{"program":)"
    R"({"runner":"init-task","binary":"init!svc.NetStack"},"use":[{"type":"protocol",)"
    R"("name":"zelko.posix.socket.Provider"}],"expose":[{"type":"protocol",)"
    R"("name":"zelko.net.Stack"}],"sandbox":{"dev_access":false,"net_access":true,)"
    R"("fs_access":null}}})";
const std::string kSessionmgr =
    R"({"name":"sessionmgr","url":"zelko:///core/sessionmgr","realm":"core",)"
    R"("binary":"/svc/sessionmgr","state":"resolved","restarts":0,"manifest":{"program":)"
    R"({"runner":"init-task","binary":"init!svc.SessionMgr"},"use":[{"type":"protocol",)"
    R"("name":"zelko.identity.AccountManager"}],"expose":[{"type":"protocol",)"
    R"("name":"zelko.session.Launcher"}],"sandbox":{"dev_access":false,)"
    R"("net_access":false,"fs_access":null}}})";

// GoogleTest makes a new fixture for each test, so each one starts from the freshly seeded table
// and may change it freely.
class ComponentMgrTest : public ::testing::Test {
  protected:
    // The fixed clock makes "started_at" predictable, which the byte comparisons need.
    std::unique_ptr<ComponentMgr> mgr = NewComponentMgr([] { return kNow; });

    // Sends transaction id 7, a nonzero value, so that a reply which copied the id would be
    // noticed: OperationReplies expects 0.
    Msg call(uint32_t op, std::string data = "") { return mgr->Handle(request(7, op, data)); }
    // For calls that must succeed. The checks inside do not stop the test, so after a failure the
    // caller still compares whatever data came back.
    std::string data(uint32_t op, std::string arg = "") {
        Msg m = call(op, std::move(arg));
        EXPECT_EQ(m.Err, "");
        EXPECT_EQ(m.Ordinal, op);
        return m.Data.str();
    }
};

// The seeds are not written in name order in the source, yet the listing must be. All six are in
// realm "core", so the name alone decides their order.
TEST_F(ComponentMgrTest, SeededTableIsByteExact) {
    EXPECT_EQ(mgr->Name(), "component_mgr");
    EXPECT_EQ(data(950), "[" + kContainerd + "," + kDevmgr + "," + kDisplay + "," + kFshost + "," +
                             kNetstack + "," + kSessionmgr + "]");
    EXPECT_EQ(data(954, R"("fshost")"), kFshost);
}

TEST_F(ComponentMgrTest, OperationReplies) {
    // A refusal is expected as operation 0 with an error and no data, a success as the request's
    // own operation with data and no error.
    struct Case {
        uint32_t op;
        std::string arg;
        uint32_t wantOp;
        std::string wantErr;
        std::string wantData;
    };
    // All cases run against one manager, and some add records ("app", "gitd"), so a new case must
    // not assume the seeded table. Malformed arguments come in three kinds: absent or cut short,
    // of the wrong type, and a record with a field of the wrong type. 949 and 956 lie just outside
    // the valid range 950 to 955, so they catch a switch that accepts too much.
    const std::vector<Case> cases = {
        {952, R"("devmgr")", 952, "", R"("component devmgr started")"},
        {953, R"("devmgr")", 953, "", R"("component devmgr stopped")"},
        {ops::componentmgr::kStart, R"("nosuch")", 0, "component not found: nosuch", ""},
        {ops::componentmgr::kStop, R"("nosuch")", 0, "component not found: nosuch", ""},
        {ops::componentmgr::kInfo, R"("nosuch")", 0, "component not found: nosuch", ""},
        {ops::componentmgr::kInfo, R"("")", 0, "component not found: ", ""},
        {ops::componentmgr::kResolve, R"({"name":"app"})", 951, "", R"("component app resolved")"},
        {ops::componentmgr::kResolve, R"({"url":"zelko:///x/y"})", 0, "component resolve: no name",
         ""},
        {ops::componentmgr::kRuntime, R"({"name":"gitd","pid":4321})", 955, "",
         R"("component gitd started")"},
        {ops::componentmgr::kRuntime, R"({"realm":"core","pid":5})", 0,
         "component runtime: no name", ""},
        {ops::componentmgr::kStart, "", 0, "malformed argument: unexpected end of JSON input", ""},
        {ops::componentmgr::kInfo, "17", 0,
         "malformed argument: json: cannot unmarshal number into value of type string", ""},
        {ops::componentmgr::kResolve, R"({"name":1})", 0,
         "malformed argument: json: cannot unmarshal number into value of type string", ""},
        {ops::componentmgr::kRuntime, "{", 0, "malformed argument: unexpected end of JSON input",
         ""},
        {949, "", 0, "unknown component operation", ""},
        {956, R"("fshost")", 0, "unknown component operation", ""},
    };
    for (const Case& c : cases) {
        // The operation and argument are printed with a failed comparison, because the loop would
        // otherwise not show which case it was.
        Msg m = call(c.op, c.arg);
        EXPECT_EQ(m.Ordinal, c.wantOp) << c.op << " " << c.arg;
        EXPECT_EQ(m.Err, c.wantErr) << c.op << " " << c.arg;
        EXPECT_EQ(m.Data.str(), c.wantData) << c.op << " " << c.arg;
        // The reply does not repeat the request's transaction id 7.
        EXPECT_EQ(m.TxID, 0u);
        EXPECT_EQ(m.Code, 0);
    }
}

// Runs the client and the real service together, so a mismatch in an operation number or a field
// name between the two shows up here even if each side passes its own tests.
TEST_F(ComponentMgrTest, ClientAgainstTheService) {
    Component notes;
    notes.Name = "notes";
    notes.Realm = "apps";
    // The realm is left empty on purpose, so that the last case can see the service fill in
    // "core".
    Component runs;
    runs.Name = "gitd";
    runs.PID = 4321;
    using testing::Outcome;
    // The order of the cases matters. The expected listing, data(950), is fetched while the list
    // is built, before any case changes the table, so the List case has to come before those that
    // add or change records. The final Info finds "gitd" only because the Runtime case has made
    // it. A refused call is expected as "refused: " followed by the service's text.
    testing::RunClientCases<ComponentClient>(
        *mgr, {
                  // The records decode and encode back to the service's bytes.
                  {[](ComponentClient& c) { return Outcome(c.List()); }, data(950)},
                  {[](ComponentClient& c) { return Outcome(c.Info("fshost")); }, kFshost},
                  {[](ComponentClient& c) { return Outcome(c.Info("nosuch")); },
                   "refused: component not found: nosuch"},
                  {[](ComponentClient& c) { return Outcome(c.Start("devmgr")); },
                   R"("component devmgr started")"},
                  {[](ComponentClient& c) { return Outcome(c.Stop("devmgr")); },
                   R"("component devmgr stopped")"},
                  {[](ComponentClient& c) { return Outcome(c.Stop("nosuch")); },
                   "refused: component not found: nosuch"},
                  {[&](ComponentClient& c) { return Outcome(c.Resolve(notes)); },
                   R"("component notes resolved")"},
                  {[](ComponentClient& c) { return Outcome(c.Resolve(Component{})); },
                   "refused: component resolve: no name"},
                  {[&](ComponentClient& c) { return Outcome(c.Runtime(runs)); },
                   R"("component gitd started")"},
                  // An empty realm is "core".
                  {[](ComponentClient& c) {
                       // Only realm and process id are compared, reduced to one string, since the
                       // other fields are covered by the byte comparisons elsewhere.
                       return Outcome(c.Info("gitd"), [](const Component& gitd) {
                           return gitd.Realm + " " + std::to_string(gitd.PID);
                       });
                   },
                   "core 4321"},
              });
}

// A seeded component already has a record, so registration may only add runtime figures. URL,
// binary and manifest must come out as seeded.
TEST_F(ComponentMgrTest, RegisterRuntimeOfSeededKeepsItsDeclaration) {
    // Going from "resolved" to "started" is a first start, so "restarts" stays 0. The clock's half
    // second is dropped from "started_at".
    mgr->RegisterRuntime("fshost", "core", 1, 42);
    EXPECT_EQ(
        data(954, R"("fshost")"),
        R"({"name":"fshost","url":"zelko:///core/fshost","realm":"core","binary":"/svc/fshost",)"
        R"("state":"started","pid":1,"koid":42,"started_at":"2026-01-01T00:00:00Z",)"
        R"("restarts":0,"manifest":{"program":{"runner":"init-task",)"
        R"("binary":"init!svc.FsHost"},"use":null,"expose":[{"type":"protocol",)"
        R"("name":"zelko.fs.Admin","path":"/svc/zelko.fs.Admin"}],"sandbox":)"
        R"({"dev_access":false,"net_access":false,"fs_access":["/data","/tmp"]}}})");
}

// An unknown name gets a record derived from the arguments alone: the URL from realm and name, the
// binary from the name, and a manifest with a program but no capabilities and no access.
TEST_F(ComponentMgrTest, RegisterRuntimeMakesUnknownComponents) {
    // Object id 0 is left out of the encoded record, so "koid" does not appear in the expected
    // text.
    mgr->RegisterRuntime("gitd", "core", 4321, 0);
    EXPECT_EQ(data(954, R"("gitd")"),
              R"({"name":"gitd","url":"zelko:///core/gitd","realm":"core","binary":"/svc/gitd",)"
              R"("state":"started","pid":4321,"started_at":"2026-01-01T00:00:00Z",)"
              R"("restarts":0,"manifest":{"program":{"runner":"worker-proc",)"
              R"("binary":"init!gitd"},"use":null,"expose":null,"sandbox":{"dev_access":false,)"
              R"("net_access":false,"fs_access":null}}})");

    // The runner follows the process id, then the realm; it is fixed when the component is
    // made.
    struct Case {
        std::string name;
        std::string realm;
        int64_t pid;
        std::string runner;
    };
    // Pids 1 and 2 test both sides of the limit where "worker-proc" begins. "bootchild" shows that
    // the process id wins over the realm, and "nopid" that 0 counts as in-process.
    const std::vector<Case> cases = {
        {"child", "core", 2, "worker-proc"},
        {"boot", "bootstrap", 1, "zelko-proc"},
        {"bootchild", "bootstrap", 77, "worker-proc"},
        {"inproc", "core", 1, "init-task"},
        {"nopid", "core", 0, "init-task"},
    };
    for (const Case& c : cases) {
        mgr->RegisterRuntime(c.name, c.realm, c.pid, 0);
        mgr->RegisterRuntime(c.name, "core", 9999, 0);
        const std::string info = data(954, "\"" + c.name + "\"");
        EXPECT_NE(info.find(R"("url":"zelko:///)" + c.realm + "/" + c.name + "\""),
                  std::string::npos)
            << info;
        EXPECT_NE(info.find(R"("runner":")" + c.runner + "\""), std::string::npos) << info;
        // Proves that the second registration took effect, so the unchanged URL and runner are not
        // just the result of a call that did nothing.
        EXPECT_NE(info.find(R"("pid":9999,)"), std::string::npos) << info;
    }
}

// A restart is counted only by a registration that finds the state "stopped". Here the component
// is stopped twice, but the first stop is undone by a start by hand, so only the last registration
// counts and the total is 1.
TEST_F(ComponentMgrTest, RestartsCountStartsAfterStop) {
    mgr->RegisterRuntime("gitd", "core", 4321, 0);
    mgr->RegisterRuntime("gitd", "core", 4322, 0);  // running again: no restart
    ASSERT_EQ(call(ops::componentmgr::kStop, R"("gitd")").Err, "");
    call(ops::componentmgr::kStart, R"("gitd")");  // a state change by hand counts nothing
    ASSERT_EQ(call(ops::componentmgr::kStop, R"("gitd")").Err, "");
    // Registers through the operation instead of the method, with an empty realm, so the same
    // counting is checked on the path clients use.
    EXPECT_EQ(data(955, R"({"name":"gitd","realm":"","pid":4400,"koid":9})"),
              R"("component gitd started")");
    const std::string info = data(954, R"("gitd")");
    // The keys are matched as one run of text, which ties the new process id, object id and
    // restart count to the same record.
    EXPECT_NE(info.find(R"("state":"started","pid":4400,"koid":9,)"
                        R"("started_at":"2026-01-01T00:00:00Z","restarts":1,)"),
              std::string::npos)
        << info;
}

// Covers the two branches of Declare: a new name stores the record as given, a known one keeps its
// state and runtime figures and takes over the rest.
TEST_F(ComponentMgrTest, DeclareNewAndKnown) {
    // Carries no "state", so the service has to supply "resolved". It also fills fields the seeds
    // leave empty ("from", "mode", "offer", "children", "enforce"), to show that they survive
    // decoding and encoding.
    const std::string decl =
        R"({"name":"notes","url":"zelko:///apps/notes","realm":"apps","binary":"/app/notes",)"
        R"("manifest":{"program":{"runner":"worker-proc","binary":"notes"},"use":)"
        R"([{"type":"directory","name":"data","path":"/data","from":"parent","mode":"rw"}],)"
        R"("expose":null,"offer":[{"type":"protocol","name":"zelko.notes.Store"}],)"
        R"("children":[{"name":"sync","url":"zelko:///apps/sync"}],"sandbox":)"
        R"({"dev_access":false,"net_access":false,"fs_access":["/data"],"enforce":true}}})";
    EXPECT_EQ(data(951, decl), R"("component notes resolved")");
    // Equals the declaration except for the added "state" and "restarts".
    const std::string want =
        R"({"name":"notes","url":"zelko:///apps/notes","realm":"apps","binary":"/app/notes",)"
        R"("state":"resolved","restarts":0,"manifest":{"program":{"runner":"worker-proc",)"
        R"("binary":"notes"},"use":[{"type":"directory","name":"data","path":"/data",)"
        R"("from":"parent","mode":"rw"}],"expose":null,"offer":[{"type":"protocol",)"
        R"("name":"zelko.notes.Store"}],"children":[{"name":"sync","url":"zelko:///apps/sync"}],)"
        R"("sandbox":{"dev_access":false,"net_access":false,"fs_access":["/data"],)"
        R"("enforce":true}}})";
    EXPECT_EQ(data(954, R"("notes")"), want);
    // Realm "apps" sorts before "core".
    EXPECT_EQ(data(950).rfind("[" + want + "," + kContainerd + ",", 0), 0u);

    // A started component stays started; its declaration is replaced.
    mgr->RegisterRuntime("devmgr", "core", 1, 0);
    Component c;
    c.Name = "devmgr";
    c.URL = "zelko:///core/devmgr2";
    c.Realm = "core";
    c.Binary = "/svc/devmgr2";
    // Must be ignored: "devmgr" was registered as running just above, and a new declaration may
    // not undo that.
    c.State = "resolved";
    // The manifest names a program and nothing else. The seeded "/dev" capability and device
    // access must therefore disappear, which shows that the manifest is replaced as a whole.
    c.Manifest.Program = {"worker-proc", "init!devmgr2"};
    mgr->Declare(c);
    EXPECT_EQ(data(954, R"("devmgr")"),
              R"({"name":"devmgr","url":"zelko:///core/devmgr2","realm":"core",)"
              R"("binary":"/svc/devmgr2","state":"started","pid":1,)"
              R"("started_at":"2026-01-01T00:00:00Z","restarts":0,"manifest":{"program":)"
              R"({"runner":"worker-proc","binary":"init!devmgr2"},"use":null,"expose":null,)"
              R"("sandbox":{"dev_access":false,"net_access":false,"fs_access":null}}})");

    // A new record keeps a state it brings; an empty name is ignored.
    c.Name = "preset";
    // Differs from the default "resolved", so the check below can tell a kept state from a
    // filled-in one.
    c.State = "stopped";
    mgr->Declare(c);
    EXPECT_NE(data(954, R"("preset")").find(R"("state":"stopped")"), std::string::npos);
    c.Name = "";
    mgr->Declare(c);
    // The lookup itself accepts an empty name, so this refusal shows that no record was stored
    // under the empty key.
    EXPECT_EQ(call(ops::componentmgr::kInfo, R"("")").Err, "component not found: ");
}

}  // namespace
}  // namespace zelko::svc
