/*
 * Tests the rules a manifest must meet, the component record made from it, and the registry that
 * stores and finds manifests. Small builders make a sound manifest, and each test breaks or
 * extends it and compares the result with exact texts or values. The registry tests use a local
 * Registry each, not the process-wide one, so they share no state. Fake isolation hooks record
 * what the registry asks of them, and the last test runs a reader against a writer.
 */
#include "platform/appmanifest/manifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/testing.h"
#include "desktop/wm/window.h"

namespace zelko::appmanifest {
namespace {

using base::testing::HasError;
using base::testing::HasErrorText;
using base::testing::IsOk;
using base::testing::IsOkAndHolds;

// A sound in-process app whose window carries `title`.
Manifest app(std::string name, std::string service, std::string title = "") {
    Manifest m;
    m.Name = std::move(name);
    m.Service = std::move(service);
    // Reads m.Service because the parameter `service` was moved from on the line above.
    m.Desc = "a " + m.Service;
    // The title is captured by value, since New can be called long after app() has returned. Each
    // call copies it into a fresh window.
    m.New = [title = std::move(title)](wm::WM*) {
        auto w = std::make_unique<wm::Window>();
        w->Title = title;
        return w;
    };
    return m;
}

Manifest isolated(std::string name, std::string service) {
    // Width and height must both be above 0 here, or Validate would refuse the manifest and
    // Register would skip it.
    Manifest m = app(std::move(name), std::move(service));
    m.Isolate = true;
    m.W = 320;
    m.H = 200;
    return m;
}

std::vector<std::string> services(const std::vector<Manifest>& all) {
    std::vector<std::string> out;
    for (const Manifest& m : all) out.push_back(m.Service);
    return out;
}

std::vector<std::string> texts(const std::vector<base::Error>& errs) {
    std::vector<std::string> out;
    for (const base::Error& e : errs) out.push_back(e.Message());
    return out;
}

// The Service of a found manifest; empty for none (no registered service is empty).
std::string serviceOf(const std::optional<Manifest>& m) {
    return m ? m->Service : "";
}

TEST(ManifestValidate, EachRuleInOrderWithItsText) {
    // The fault text without the "Clock: " prefix, which the case that uses it adds in front.
    const std::string lower =
        "service Terminal must be lowercase (it is a filename and an env value)";
    struct Case {
        const char* what;
        std::function<void(Manifest&)> change;
        std::string want;  // empty: sound
    } cases[] = {
        {"sound", [](Manifest&) {}, ""},
        {"no name", [](Manifest& m) { m.Name.clear(); },
         "manifest has no Name (the launcher entry would be blank)"},
        {"no name comes first",
         [](Manifest& m) {
             // Breaks three rules at once. Only the missing name may be reported, since Validate
             // returns at the first fault.
             m.Name.clear();
             m.Desc.clear();
             m.Service.clear();
         },
         "manifest has no Name (the launcher entry would be blank)"},
        {"no desc", [](Manifest& m) { m.Desc.clear(); },
         "Clock: no Desc (the Store card would be blank)"},
        {"no desc before a bad service",
         [](Manifest& m) {
             m.Desc.clear();
             // The capital letter is a second fault, so this case shows that Desc is checked
             // before the service name.
             m.Service = "Clock";
         },
         "Clock: no Desc (the Store card would be blank)"},
        {"no service", [](Manifest& m) { m.Service.clear(); },
         "Clock: no Service (nothing to name its process, socket or component)"},
        {"upper case", [](Manifest& m) { m.Service = "Terminal"; }, "Clock: " + lower},
        {"upper case beyond ASCII", [](Manifest& m) { m.Service = "\xc3\x84rger"; },
         "Clock: service \xc3\x84rger must be lowercase (it is a filename and an env value)"},
        {"lower case beyond ASCII", [](Manifest& m) { m.Service = "\xc3\xa4rger"; },
         "Clock: service \xc3\xa4rger may only use a-z 0-9 _ - (it becomes a socket path)"},
        {"a blank", [](Manifest& m) { m.Service = "my term"; },
         "Clock: service my term may only use a-z 0-9 _ - (it becomes a socket path)"},
        {"a slash", [](Manifest& m) { m.Service = "a/b"; },
         "Clock: service a/b may only use a-z 0-9 _ - (it becomes a socket path)"},
        {"invalid UTF-8", [](Manifest& m) { m.Service = "a\xff"; },
         "Clock: service a\xff may only use a-z 0-9 _ - (it becomes a socket path)"},
        {"an instance name", [](Manifest& m) { m.Service = "term-2"; },
         "Clock: service term-2 ends in -<number>, which is the instance-name namespace"},
        {"an instance name of a dashed name", [](Manifest& m) { m.Service = "term--2"; },
         "Clock: service term--2 ends in -<number>, which is the instance-name namespace"},
        {"a dash and a letter", [](Manifest& m) { m.Service = "term-b"; }, ""},
        {"a trailing dash", [](Manifest& m) { m.Service = "x-"; }, ""},
        {"a leading dash", [](Manifest& m) { m.Service = "-5"; }, ""},
        {"a number beyond 64 bits", [](Manifest& m) { m.Service = "t-9223372036854775808"; }, ""},
        {"digits and underscores", [](Manifest& m) { m.Service = "t_2-b_3"; }, ""},
        {"no New", [](Manifest& m) { m.New = nullptr; }, "Clock: no New (no window to open)"},
        {"no New before a zero rect",
         [](Manifest& m) {
             // With Isolate set and W and H left at 0, the window rect is wrong too. The missing
             // New must still be the fault reported.
             m.New = nullptr;
             m.Isolate = true;
         },
         "Clock: no New (no window to open)"},
        {"isolated, W 0",
         [](Manifest& m) {
             // W stays at its default of 0, so a good height alone is not enough.
             m.Isolate = true;
             m.H = 100;
         },
         "Clock: Isolate needs a window rect (W/H), the proxy opens before the app answers"},
        {"isolated, H below 0",
         [](Manifest& m) {
             m.Isolate = true;
             m.W = 100;
             m.H = -1;
         },
         "Clock: Isolate needs a window rect (W/H), the proxy opens before the app answers"},
        {"isolated with a rect",
         [](Manifest& m) {
             // 1 by 1 is the smallest rect that passes, as the rule refuses 0 and below.
             m.Isolate = true;
             m.W = 1;
             m.H = 1;
         },
         ""},
        {"W 0 in process", [](Manifest& m) { m.W = 0; }, ""},
        {"a zero rect before a false rate",
         [](Manifest& m) {
             // Both the rect and the rate are wrong here: W and H are 0, and Animated is false
             // while AnimHz is 30. The rect is checked first.
             m.Isolate = true;
             m.AnimHz = 30;
         },
         "Clock: Isolate needs a window rect (W/H), the proxy opens before the app answers"},
        {"a rate without Animated", [](Manifest& m) { m.AnimHz = 30; },
         "Clock: AnimHz without Animated \xe2\x80\x94 the WM only ticks Animated windows, so "
         "the rate is a lie"},
        {"a rate with Animated",
         [](Manifest& m) {
             m.AnimHz = 30;
             m.Animated = true;
         },
         ""},
        {"no rate given", [](Manifest& m) { m.AnimHz = -1; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh sound manifest, so one case's change cannot reach the
        // next.
        Manifest m = app("Clock", "clock");
        c.change(m);
        if (c.want.empty()) {
            EXPECT_THAT(m.Validate(), IsOk());
        } else {
            // Text and code are matched separately. The text pins which rule fired, and the code
            // must be InvalidArgument for every one of them.
            EXPECT_THAT(m.Validate(), HasErrorText(c.want));
            EXPECT_THAT(m.Validate(), HasError(base::ErrorCode::InvalidArgument));
        }
    }
}

// The cut depends on what the integer parser takes in base 10. A plus sign and leading zeros are
// accepted, so "t-+3" and "t-007" both give "t". A blank, an underscore or a 0x prefix makes the
// parse fail and the name stays whole. 9223372036854775807 is the largest 64-bit value and is cut,
// while one more overflows and is kept.
TEST(BaseService, OnlyAFinalDecimalIntegerIsCut) {
    const struct {
        const char* name;
        const char* base;
    } cases[] = {
        {"terminal-2", "terminal"},
        {"terminal", "terminal"},
        {"a-b", "a-b"},
        {"x-", "x-"},
        {"-5", "-5"},
        {"a-b-3", "a-b"},
        {"t--3", "t-"},
        {"t-+3", "t"},
        {"t-007", "t"},
        {"t-3x", "t-3x"},
        {"t- 3", "t- 3"},
        {"t-1_0", "t-1_0"},
        {"t-0x10", "t-0x10"},
        {"t-9223372036854775807", "t"},
        {"t-9223372036854775808", "t-9223372036854775808"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(BaseService(c.name), c.base) << c.name;
}

TEST(ManifestComponent, DescribesOneInstance) {
    // The two capabilities differ, so a mix-up of Use and Expose in the record would show.
    const svc::Capability fs{"protocol", "zelko.fs.Admin", "", "", ""};
    const svc::Capability ui{"protocol", "zelko.ui.Files", "/svc/zelko.ui.Files", "", ""};
    const svc::SandboxPolicy jail{false, true, {"/data"}, true};
    const struct Case {
        const char* what;
        std::string realm;
        bool isolate;
        std::string instance;
        // `name`, `url`, `realmWant`, `binary` and `runner` are expected results; the members
        // before them are the input. An empty realm must come out as "session", and only the
        // "core" realm moves the binary from /app/ to /svc/.
        std::string name, url, realmWant, binary, runner;
    } cases[] = {
        {"session, in process", "", false, "", "files", "zelko:///session/files", "session",
         "/app/files", "init-task"},
        {"core", "core", false, "", "files", "zelko:///core/files", "core", "/svc/files",
         "init-task"},
        {"another realm", "tools", false, "", "files", "zelko:///tools/files", "tools",
         "/app/files", "init-task"},
        {"an isolated instance", "", true, "files-2", "files-2", "zelko:///session/files-2",
         "session", "/app/files", "worker-proc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No W or H is set even for the isolated case. Component does not validate, so the
        // manifest need not be sound here.
        Manifest m = app("Files", "files");
        m.Realm = c.realm;
        m.Isolate = c.isolate;
        m.Use = {fs};
        m.Expose = {ui};
        m.Sandbox = jail;
        svc::Component want;
        want.Name = c.name;
        want.URL = c.url;
        want.Realm = c.realmWant;
        want.Binary = c.binary;
        want.State = "resolved";
        // The second word is built from Service, so it is "init!files" even for the instance
        // files-2.
        want.Manifest.Program = {c.runner, "init!files"};
        want.Manifest.Use = {fs};
        want.Manifest.Expose = {ui};
        want.Manifest.Sandbox = jail;
        EXPECT_EQ(m.Component(c.instance), want);
        EXPECT_EQ(m.realm(), c.realmWant);
    }
}

TEST(Registry, KeepsTheFirstOfAServiceAndTheErrorsInOrder) {
    Registry reg;
    // The capital B in the service makes this one fail Validate. Its name is sound, so the error
    // text can carry it.
    Manifest bad = app("Broken", "Broken");
    // Of these three only "clock" is kept: the second is invalid and the third repeats its
    // service. The next call adds "notes" and fails twice more, once for the same duplicate and
    // once for an empty name.
    reg.Register({app("Clock", "clock"), bad, app("Second Clock", "clock")});
    reg.Register({app("Notes", "notes"), app("Clock Again", "clock"), app("", "x")});

    EXPECT_EQ(services(reg.All()), (std::vector<std::string>{"clock", "notes"}));
    EXPECT_EQ(reg.All()[0].Name, "Clock");
    EXPECT_EQ(texts(reg.Errors()),
              (std::vector<std::string>{
                  "Broken: service Broken must be lowercase (it is a filename and an env value)",
                  "duplicate service name: clock", "duplicate service name: clock",
                  "manifest has no Name (the launcher entry would be blank)"}));
    // Index 1 is the first duplicate. It carries AlreadyExists, where a failed Validate gives
    // InvalidArgument.
    EXPECT_EQ(reg.Errors()[1].Code(), base::ErrorCode::AlreadyExists);
    // A rejected manifest is not found by any road.
    EXPECT_FALSE(reg.Lookup("Broken"));
    // Find ignores case, so the lower-case spelling would match if the manifest had been stored.
    EXPECT_FALSE(reg.Find("broken"));
    // An assertion that stops the test, since the next line indexes the first row.
    ASSERT_EQ(reg.Catalog().size(), 2u);
    EXPECT_EQ(reg.Catalog()[0].Name, "Clock");
}

TEST(Registry, HandsOutCopies) {
    Registry reg;
    reg.Register({app("Clock", "clock", "tick")});
    std::vector<Manifest> all = reg.All();
    // Edits the returned vector, and further down the manifest returned by Find. A later Lookup
    // must show neither change.
    all[0].Name = "changed";
    all[0].New = nullptr;
    std::optional<Manifest> found = reg.Find("clock");
    ASSERT_TRUE(found);
    found->Desc = "changed";
    std::optional<Manifest> again = reg.Lookup("clock");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Name, "Clock");
    EXPECT_EQ(again->Desc, "a clock");
    ASSERT_TRUE(again->New);
    // Calling New proves that the stored function survived the nulling of the copy's one. The
    // builder ignores its window manager, so null will do.
    EXPECT_EQ(again->New(nullptr)->Title, "tick");
}

TEST(Registry, FindIgnoresCaseAndTakesTheEarlierManifest) {
    Registry reg;
    // "files" matches the Name of the second manifest and the Service of the third, and the one
    // registered earlier wins, giving "explorer". The last name starts with a letter outside
    // ASCII, so case must be folded for it as well. Find does not cut instance numbers or match
    // prefixes: "terminal-2" and "File" find nothing.
    reg.Register({app("Terminal", "terminal"), app("Files", "explorer"),
                  app("File Manager", "files"), app("\xc3\x84rger", "aerger")});
    const struct {
        const char* name;
        const char* service;  // empty: none
    } cases[] = {
        {"TERMINAL", "terminal"},
        {"terminal", "terminal"},
        {"files", "explorer"},
        {"FILE MANAGER", "files"},
        {"\xc3\xa4RGER", "aerger"},
        {"terminal-2", ""},
        {"", ""},
        {"File", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(serviceOf(reg.Find(c.name)), c.service) << c.name;
}

TEST(Registry, LookupTakesServicesExactlyThenTheirBase) {
    Registry reg;
    // "notes-x" and "a-b" are legal services because no number follows the dash. So "a-b-7" is cut
    // once to "a-b" and found, while "notes-2" is cut to "notes", which nobody registered. Case
    // counts here, unlike in Find, so "TERMINAL" finds nothing.
    reg.Register({app("Terminal", "terminal"), app("Notes", "notes-x"), app("Two", "a-b")});
    const struct {
        const char* name;
        const char* service;  // empty: none
    } cases[] = {
        {"terminal", "terminal"},
        {"terminal-3", "terminal"},
        {"terminal-x", ""},
        {"notes-x", "notes-x"},
        {"notes-2", ""},
        {"a-b-7", "a-b"},
        {"TERMINAL", ""},
        {"Terminal", ""},
        {"-5", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(serviceOf(reg.Lookup(c.name)), c.service) << c.name;
}

TEST(Registry, CatalogRowsInJSON) {
    Registry empty;
    // An empty catalogue must be written as an empty array, not as null.
    EXPECT_THAT(base::json::Marshal(empty.Catalog()), IsOkAndHolds(std::string("[]")));

    Registry reg;
    Manifest clock = app("Clock", "clock");
    clock.Category = "Utilities";
    Manifest paint = isolated("Paint <2>", "paint");
    reg.Register({clock, paint, app("Notes", "notes")});
    // Only Clock has a category, and the key is left out of the rows where it is empty. No hooks
    // are set yet, so even the isolated app counts 0.
    const std::string noneRunning =
        R"([{"name":"Clock","service":"clock","desc":"a clock","category":"Utilities",)"
        R"("isolate":false,"running":0},)"
        R"({"name":"Paint \u003c2\u003e","service":"paint","desc":"a paint","isolate":true,)"
        R"("running":0},)"
        R"({"name":"Notes","service":"notes","desc":"a notes","isolate":false,"running":0}])";
    EXPECT_THAT(base::json::Marshal(reg.Catalog()), IsOkAndHolds(noneRunning));

    // Only isolated apps are counted; the count comes from the isolation package.
    std::vector<std::string> asked;
    // The builder is left null, as Catalog needs only the counter. The lambda notes each service
    // it is asked about and answers 2.
    reg.SetIsolationHooks({nullptr, [&](const std::string& service) {
                               asked.push_back(service);
                               return int64_t{2};
                           }});
    // Keeps the rows of a single call, because another Catalog call would ask the counter again
    // and add a second "paint" to `asked`.
    const std::vector<Summary> rows = reg.Catalog();
    EXPECT_EQ(asked, (std::vector<std::string>{"paint"}));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Running, 0);
    EXPECT_EQ(rows[1].Running, 2);
    EXPECT_EQ(rows[2].Running, 0);
}

// A service made by the fake isolation hook.
class fakeApp final : public svc::Service {
  public:
    explicit fakeApp(std::string name) : name_(std::move(name)) {}
    svc::Msg Handle(svc::Msg request) override { return request; }
    // Gives back the name the hook passed in, so the test can tell which instance the service was
    // built for.
    std::string Name() const override { return name_; }

  private:
    std::string name_;
};

// A caller that echoes the request. The test compares only its address, to see that BuildApp hands
// the same pointer on to the hook.
class quietCaller final : public svc::Caller {
  public:
    svc::CallResult Call(std::string_view, svc::Msg request) override { return {request, {}}; }
};

TEST(Registry, BuildAppMakesOnlyRegisteredIsolatedApps) {
    Registry reg;
    struct built {
        // Held as strings because the hook receives the instance and the argument as views, which
        // need not outlive the call.
        std::string service, inst, arg;
        svc::Caller* caller;
    };
    std::vector<built> calls;
    reg.SetIsolationHooks(
        {[&](const Manifest& mf, std::string_view inst, svc::Caller* caller,
             std::string_view arg) -> std::unique_ptr<svc::Service> {
             calls.push_back({mf.Service, std::string(inst), std::string(arg), caller});
             return std::make_unique<fakeApp>(std::string(inst));
         },
         nullptr});
    // The hook is already in place, but there is no manifest to find. The count of one call
    // further down also shows that the hook was not run here.
    EXPECT_EQ(reg.BuildApp("paint", nullptr, "/tmp/s"), nullptr);  // nothing registered yet

    reg.Register({isolated("Paint", "paint"), app("Clock", "clock")});
    quietCaller broker;
    // "paint-3" is no registered service, so it is found through its base, "paint". The hook then
    // gets that manifest together with the full instance name.
    std::unique_ptr<svc::Service> s = reg.BuildApp("paint-3", &broker, "/run/paint-3.surf");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Name(), "paint-3");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].service, "paint");
    EXPECT_EQ(calls[0].inst, "paint-3");
    EXPECT_EQ(calls[0].arg, "/run/paint-3.surf");
    EXPECT_EQ(calls[0].caller, &broker);

    // Four ways to get nothing: "clock" and "clock-2" lead to an app that is not isolated,
    // "fshost" is not registered, and "paint-x" is no instance name because "x" is not a number.
    for (const char* name : {"clock", "clock-2", "fshost", "paint-x"})
        EXPECT_EQ(reg.BuildApp(name, nullptr, ""), nullptr) << name;
    // Still the one call from paint-3, so the refusals above came before the hook.
    EXPECT_EQ(calls.size(), 1u);

    // A second registry with a sound isolated app but no builder, so the missing hook is the one
    // reason left for null.
    Registry bare;
    bare.Register({isolated("Paint", "paint")});
    EXPECT_EQ(bare.BuildApp("paint", nullptr, ""), nullptr);  // no hook lent
}

TEST(Registry, ReadersMeetWholeRegistrations) {
    Registry reg;
    constexpr int kBatches = 50;
    std::thread writer([&] {
        // Each batch adds two manifests in one Register call, with services such as a7 and b7. All
        // are valid and distinct, so no error may be recorded.
        for (int i = 0; i < kBatches; i++)
            reg.Register({app("A" + std::to_string(i), "a" + std::to_string(i)),
                          app("B" + std::to_string(i), "b" + std::to_string(i))});
    });
    std::thread reader([&] {
        for (int i = 0; i < kBatches; i++) {
            // A copy, so the loop can walk it while the writer goes on adding. The registry only
            // grows, so a service seen here must still be found by a later Lookup.
            const std::vector<Manifest> all = reg.All();
            // The map and the list move together: whatever All shows, Lookup finds.
            for (const Manifest& m : all) EXPECT_TRUE(reg.Lookup(m.Service)) << m.Service;
            (void)reg.Catalog();
            (void)reg.Find("b7");
        }
    });
    // Both threads use `reg` by reference, so they must end before it goes out of scope. Joining
    // the writer first also fixes the total checked below: 2 times 50, or 100 manifests.
    writer.join();
    reader.join();
    EXPECT_EQ(reg.All().size(), 2u * kBatches);
    EXPECT_TRUE(reg.Errors().empty());
}

}  // namespace
}  // namespace zelko::appmanifest
