#pragma once

// The module dashboard's cards, their tasks and the pure pieces its tests drive: the known
// modules with their summaries, and the paint list of a frame.
//
// Lock order: only zuzerirApp::mu_, never held across a service call.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/sysmon/internal/processes.h"
#include "base/duration.h"
#include "base/thread_annotations.h"
#include "core/svc/proto.h"

namespace zelko::wm {
class WM;
struct Window;
}  // namespace zelko::wm

namespace zelko::sysmon::internal {

// The dashboard's colours, the desktop's shared palette.
struct zzPalette {
    uint32_t bg, panel, tagline, bar, dim, title, rule, error;
};
inline constexpr zzPalette kZZ{
    .bg = 0xff080d14,
    .panel = 0xff0f1622,
    .tagline = 0xff4f9dff,
    .bar = 0xff54d07e,
    .dim = 0xff5d7388,
    .title = 0xffcdd9e8,
    .rule = 0xff1e2d40,
    .error = 0xffff6060,
};

// One module the dashboard knows: whom to ask, what a click opens and how a status reply
// reads.
struct zuzeriModule {
    std::string service;
    std::string detail;  // the catalogue name of the module's application
    std::string title;
    uint32_t statusOp = 0;
    std::function<std::string(const base::json::RawJSON& data)> summary;
};
// The known module of a service name, if any.
std::optional<zuzeriModule> knownModule(std::string_view service);

// The summaries of a status reply's data; data that does not decode reads as far as it did,
// the rest as the empty status.
std::string morvSummary(const base::json::RawJSON& data);
std::string gitdSummary(const base::json::RawJSON& data);

// What the dashboard shows of the product it was started as.
struct zzProduct {
    std::string name, tagline;
    std::vector<std::string> autoStart;
};

struct zuzerirDeps {
    // The product as it is now; asked when the window is built and on every draw.
    std::function<zzProduct()> product;
    // The desktop's service caller; null when none is wired.
    std::function<std::shared_ptr<svc::Caller>()> caller;
    // Opens the application of a catalogue name; null for none (nothing opens). Called from
    // the click, which the window manager runs under its lock.
    std::function<void(const std::string& name)> open;
    base::Duration period = std::chrono::seconds(1);
    // How long the constructor waits for the first answers before it shows the window.
    base::Duration firstWait = std::chrono::milliseconds(300);
};
// The desktop's own: the active product, deskenv's caller and `wm`'s application list.
zuzerirDeps desktopZuzerirDeps(wm::WM* wm);

// One card's shown state.
struct zzCard {
    std::string line;  // the last summary; empty until the first good reply
    std::string err;   // the last error; empty when the last request succeeded
    bool answered = false;
};

class zuzerirApp {
  public:
    zuzerirApp(zuzerirDeps deps, std::vector<zuzeriModule> modules);

    // Asks card i's service once and stores the outcome; whether the card changed.
    bool refreshCard(size_t i) EXCLUDES(mu_);
    // Whether any card changed since the last call, and clears it.
    bool takeChanged() EXCLUDES(mu_);
    // Whether more than the period has passed since the last refresh was asked for; when
    // it has, the time is noted and the caller asks for one.
    bool due(std::chrono::steady_clock::time_point now) EXCLUDES(mu_);

    std::vector<paintOp> frame(int w, int h) const EXCLUDES(mu_);
    // The card whose 56-pixel slot holds content point y; none above it and past the last.
    std::optional<size_t> cardAt(int y) const;
    void click(int y) const;

    size_t cards() const { return modules_.size(); }
    const zuzeriModule& module(size_t i) const { return modules_[i]; }
    zzCard card(size_t i) const EXCLUDES(mu_);
    const zuzerirDeps& deps() const { return deps_; }

  private:
    const zuzerirDeps deps_;
    const std::vector<zuzeriModule> modules_;
    mutable base::Mutex mu_;
    std::vector<zzCard> state_ GUARDED_BY(mu_);
    bool changed_ GUARDED_BY(mu_) = false;
    std::chrono::steady_clock::time_point last_ GUARDED_BY(mu_);
};

// The cards of the auto-start list, in its order; names without a known module are skipped.
std::vector<zuzeriModule> modulesOf(const std::vector<std::string>& autoStart);

// The window over a new zuzerirApp with these deps, one refresh task per card; the state is
// also given to `state` when it is not null (tests).
std::unique_ptr<wm::Window> newZuzerir(zuzerirDeps deps,
                                       std::shared_ptr<zuzerirApp>* state = nullptr);

}  // namespace zelko::sysmon::internal
