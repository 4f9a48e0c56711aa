/*
 * Checks which names a child process can build and what reaches their builders. The fixture holds
 * one ServiceEnv; a test puts recording builders for applications and the compositor into it, then
 * builds through BuildChildService. Those builders return a Built, which keeps its caller and
 * argument, so a dynamic_cast to Built tells an object of the environment's builders from one made
 * by a row of the table. For names outside the table, Isolatable has to agree with what was really
 * built.
 */
#include "core/svc/table/table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/svc/containerd/ops.h"
#include "core/svc/table/placeholders.h"

namespace zelko::svc {
namespace {

// Remembers how it was built, so a test can see what reached a builder.
class Built final : public Service {
  public:
    Built(std::string name, Caller* caller, std::string arg)
        : name_(std::move(name)), caller(caller), arg(std::move(arg)) {}
    Msg Handle(Msg) override { return Msg{}; }
    std::string Name() const override { return name_; }

    const std::string name_;
    Caller* const caller;
    const std::string arg;
};

// Gives an empty result to any call; the tests need only its address, to see it arrive at a
// builder.
class NoCaller final : public Caller {
  public:
    CallResult Call(std::string_view, Msg) override { return {}; }
};

// Each test gives the environment the builders it needs.
class FactoryTest : public ::testing::Test {
  protected:
    // This builder takes every name, so a null result while it is installed means the name was
    // turned down elsewhere. The "app:" prefix shows in Name() which builder answered.
    void installApps() {
        env_.apps = [](std::string_view name, Caller* c,
                       std::string_view arg) -> std::unique_ptr<Service> {
            return std::make_unique<Built>("app:" + std::string(name), c, std::string(arg));
        };
    }
    void installCompositor() {
        env_.compositor = [](Caller* c, std::string_view arg) -> std::unique_ptr<Service> {
            return std::make_unique<Built>("compositor", c, std::string(arg));
        };
    }
    std::unique_ptr<Service> BuildService(std::string_view name, Caller* caller,
                                          std::string_view arg) {
        return BuildChildService(env_, name, caller, arg);
    }

    ServiceEnv env_;
};

// A table name wrongly passed on would come back as a Built called "app:dbd" instead of "dbd"; the
// name check and the cast both catch that.
TEST_F(FactoryTest, EveryNameOfTheTableIsBuiltUnderItsOwnName) {
    const std::vector<std::string> names = {
        "dbd",    "gitd",   "morv",   "sshd",    "crond",    "httpd",    "pkgmgr",     "proxyd",
        "traced", "devmgr", "fshost", "socketd", "netstack", "weatherd", "containerd",
    };
    installApps();  // must not be reached by any of them
    for (const std::string& name : names) {
        std::unique_ptr<Service> svc = BuildService(name, nullptr, "");
        ASSERT_NE(svc, nullptr) << name;
        EXPECT_EQ(svc->Name(), name);
        EXPECT_EQ(dynamic_cast<Built*>(svc.get()), nullptr) << name << " reached the app builder";
    }
}

// env_ has no container hooks here, so the manager answers from its own tables. A refusal carries
// ordinal 0 and empty data, with the reason in Err alone.
TEST_F(FactoryTest, ContainerdIsTheManagerWithItsCatalogue) {
    std::unique_ptr<Service> svc = BuildService("containerd", nullptr, "/var/lib/zelko");
    ASSERT_NE(svc, nullptr);
    for (uint32_t op : {0u, 100u, 990u}) {
        Msg req;
        req.TxID = 7;
        req.Ordinal = op;
        Msg reply = svc->Handle(req);
        EXPECT_EQ(reply.Ordinal, 0u);
        EXPECT_EQ(reply.Code, 0);
        EXPECT_EQ(reply.Err, "unknown container operation");
        EXPECT_TRUE(reply.Data.str().empty());
    }
    Msg list;
    list.Ordinal = ops::containerd::kList;
    // With no containers the list is the JSON text null, not [], and clients have to accept it.
    EXPECT_EQ(svc->Handle(list).Data.str(), "null");
}

TEST_F(FactoryTest, NamesOutsideTheTable) {
    struct Case {
        const char* name;
        bool apps;
        bool compositor;
        std::string built;  // empty: nothing
    };
    const std::vector<Case> cases = {
        // They stay in PID 1: nothing builds them without an application of that name.
        {"initd", false, false, ""},
        {"display", false, true, ""},
        {"procfs", false, false, ""},
        {"sessionmgr", false, false, ""},
        {"component_mgr", false, false, ""},
        {"svchost", false, false, ""},
        {"calculator", false, true, ""},
        // Names are matched exactly.
        {"Dbd", true, false, "app:Dbd"},
        {"dbd ", true, false, "app:dbd "},
        {"FSHOST", true, false, "app:FSHOST"},
        // A name of the table is never an application's, even where it cannot run in a child.
        {"initd", true, false, ""},
        {"sessionmgr", true, false, ""},
        {"calculator", true, false, "app:calculator"},
        {"", true, false, "app:"},
        // The compositor comes only from its own builder.
        {"compositor", true, false, ""},
        {"compositor", false, true, "compositor"},
        {"compositor", true, true, "compositor"},
        {"Compositor", true, true, "app:Compositor"},
    };
    for (const Case& c : cases) {
        // The fixture lives for the whole test, so without this reset a builder installed for one
        // case would still be there in the next and could build a name that should give null.
        env_ = {};
        if (c.apps) installApps();
        if (c.compositor) installCompositor();
        std::unique_ptr<Service> svc = BuildService(c.name, nullptr, "");
        // Whether a name may move is a look-up that agrees with what a child can build.
        EXPECT_EQ(Isolatable(env_, c.name), !c.built.empty()) << c.name;
        // Some names come up several times with different builders, so the label adds them:
        // "compositor +apps" and "compositor +compositor" are separate cases.
        const std::string label =
            std::string(c.name) + (c.apps ? " +apps" : "") + (c.compositor ? " +compositor" : "");
        if (c.built.empty()) {
            EXPECT_EQ(svc, nullptr) << label;
        } else {
            ASSERT_NE(svc, nullptr) << label;
            EXPECT_EQ(svc->Name(), c.built) << label;
        }
    }
}

TEST_F(FactoryTest, BuildersGetTheCallerAndTheArgument) {
    installApps();
    installCompositor();
    // Declared before the services, so it is destroyed after them; both keep its address.
    NoCaller caller;
    std::unique_ptr<Service> app = BuildService("editor", &caller, "/run/zelko/editor.surface");
    std::unique_ptr<Service> comp = BuildService("compositor", &caller, "1024x768");
    ASSERT_NE(app, nullptr);
    ASSERT_NE(comp, nullptr);
    auto* a = dynamic_cast<Built*>(app.get());
    auto* c = dynamic_cast<Built*>(comp.get());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(a->caller, &caller);
    EXPECT_EQ(a->arg, "/run/zelko/editor.surface");
    EXPECT_EQ(c->caller, &caller);
    EXPECT_EQ(c->arg, "1024x768");
}

// Both objects are alive when compared, so equal addresses could only mean one shared object.
TEST_F(FactoryTest, EachBuildIsAFreshObject) {
    std::unique_ptr<Service> a = BuildService("morv", nullptr, "/tmp/morv");
    std::unique_ptr<Service> b = BuildService("morv", nullptr, "/tmp/morv");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a.get(), b.get());
}

}  // namespace
}  // namespace zelko::svc
