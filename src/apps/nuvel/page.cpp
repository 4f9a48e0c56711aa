// A page's scripts on their own task: set-up and inline scripts first, then one batch of
// event-loop work for every frame the window asks for, and the page's localStorage written a
// moment after it changes and when the page is left.

#include "apps/nuvel/internal/page.h"
#include <chrono>
#include <map>
#include <utility>
#include "apps/nuvel/internal/fsio.h"

#include "base/io.h"
#include "base/time.h"
#include "core/svc/fshost/client.h"
#include "desktop/deskenv/deskenv.h"
#include "web/js/bind/dom.h"
#include "web/js/vm.h"
#include "web/web/web.h"

namespace zelko::nuvel::internal {

struct pageScripts::shared {
    // Held by the task while a script runs.
    base::Mutex treeMu;
    base::Mutex mu;
    base::CondVar cv;
    int64_t framesAsked GUARDED_BY(mu) = 0;
    int64_t framesDone GUARDED_BY(mu) = 0;
    bool setUp GUARDED_BY(mu) = false;
    bool stop GUARDED_BY(mu) = false;
    news pending GUARDED_BY(mu);
    // Work queued, a live timer or an open socket, as the task last saw it.
    std::atomic<bool> busy{false};
};

namespace {

// Page console output has no view in the window; it never reaches a terminal.
base::NullWriter& consoleSink() {
    static base::NullWriter w;
    return w;
}

class fsHostFiles final : public js::ServiceStorageFiles {
  public:
    base::Result<std::string> Read(const std::string& path) override {
        const std::shared_ptr<svc::Caller> caller = deskenv::Svc();
        if (!caller) return std::string();
        svc::FsClient fs(*caller);
        auto text = fs.ReadFile(path);
        // A file that is not there reads as empty; any other failure is one.
        if (!text.ok() && !fs.Stat(path).ok()) return std::string();
        return text;
    }
    base::Result<void> Replace(const std::string& path, std::string_view text) override {
        const std::shared_ptr<svc::Caller> caller = deskenv::Svc();
        if (!caller) return base::Error::New("localstorage: no file service");
        return writeSettingsFile(*caller, path, text);
    }
};

// Keeps what the task found for the window thread.
void publish(pageScripts::shared& sh, js::VM& vm, js::bind::DOMBinding& dom, const html::Node& root,
             std::optional<std::string> err) REQUIRES(sh.treeMu) {
    const bool dirty = dom.TakeDirty();
    std::optional<std::string> title;
    if (dirty) title = web::Title(root);
    if (vm.Err()) err = vm.Err()->Message();
    vm.ClearErr();
    const bool busy = vm.HasPendingWork() || dom.HasOpenSockets();
    const bool wasBusy = sh.busy.exchange(busy);
    base::MutexLock l(sh.mu);
    sh.pending.dirty = sh.pending.dirty || dirty;
    // While busy the page gets its frames; the paint after its last one shows what it drew.
    sh.pending.repaint = sh.pending.repaint || (wasBusy && !busy);
    if (title) sh.pending.title = std::move(title);
    if (err) sh.pending.err = std::move(err);
}

void runPage(pageScripts::shared& sh, pageScripts::setup& s) {
    // The page is shown once before its scripts start: the set-up waits for the first frame.
    {
        base::MutexLock l(sh.mu);
        while (!sh.stop && sh.framesAsked == 0) sh.cv.Wait(sh.mu);
        if (sh.stop) return;
    }
    js::VM vm;
    vm.Out = &consoleSink();
    vm.EnableEventLoop();
    js::Ref<js::bind::DOMBinding> dom;
    std::unique_ptr<js::LocalStorageFile> local;
    {
        base::MutexLock tree(sh.treeMu);
        dom = js::bind::BindDOM(vm, s.root, s.pageURL, s.session);
        local = std::make_unique<js::LocalStorageFile>(s.files, std::string(kLocalStorageDir),
                                                       originOf(s.pageURL), s.isPrivate);
        js::InstallStorage(vm, local->Map(), s.sessionStore);
        std::optional<std::string> err;
        if (std::optional<base::Error> failed = js::bind::RunPageScripts(*dom, s.scripts)) {
            err = failed->Message();
        }
        // Once after the page's load; later changes follow a moment after they are made.
        (void)local->Flush();
        publish(sh, vm, *dom, *s.root, std::move(err));
    }
    {
        base::MutexLock l(sh.mu);
        sh.setUp = true;
        sh.framesDone = sh.framesAsked;
        sh.cv.NotifyAll();
    }
    for (;;) {
        int64_t asked = 0;
        bool frame = false;
        {
            base::MutexLock l(sh.mu);
            // Without frames the task still wakes now and then to write a changed store.
            const auto until = std::chrono::steady_clock::now() + js::kStorageWriteDelay;
            while (!sh.stop && sh.framesAsked == sh.framesDone) {
                if (!sh.cv.WaitUntil(sh.mu, until)) break;
            }
            if (sh.stop) break;
            asked = sh.framesAsked;
            frame = asked != sh.framesDone;
        }
        {
            base::MutexLock tree(sh.treeMu);
            if (frame) {
                vm.RunTasksN(kTasksPerFrame);
                dom->PumpSockets();
            }
            local->Tick(base::MonoNow());
            publish(sh, vm, *dom, *s.root, std::nullopt);
        }
        base::MutexLock l(sh.mu);
        sh.framesDone = asked;
        sh.cv.NotifyAll();
    }
    // The page is left: its store is written once more, and the interpreter goes on this
    // thread, which is the only one that used it.
    base::MutexLock tree(sh.treeMu);
    local.reset();
    dom = {};
}

}  // namespace

std::string originOf(std::string_view url) {
    return js::StorageOrigin(url);
}

std::string localStoragePath(std::string_view origin) {
    return std::string(kLocalStorageDir) + js::StorageFileName(origin);
}

std::shared_ptr<js::StorageFiles> FsHostStorageFiles() {
    static const std::shared_ptr<js::StorageFiles> files = std::make_shared<fsHostFiles>();
    return files;
}

std::unique_ptr<pageScripts> pageScripts::Start(setup s) {
    auto sh = std::make_shared<shared>();
    if (!s.files) s.files = FsHostStorageFiles();
    if (!s.sessionStore) s.sessionStore = std::make_shared<js::StorageMap>();
    auto task = base::Task::Start(
        "nuvel-page", [sh, s = std::move(s)](base::CancelToken&) mutable { runPage(*sh, s); });
    if (!task.ok()) return nullptr;
    std::unique_ptr<pageScripts> p(new pageScripts(sh));
    p->task_ = std::move(task).release_value();
    return p;
}

pageScripts::~pageScripts() {
    {
        base::MutexLock l(sh_->mu);
        sh_->stop = true;
        sh_->cv.NotifyAll();
    }
    base::Retire(std::move(task_));
}

pageScripts::news pageScripts::take() {
    base::MutexLock l(sh_->mu);
    return std::exchange(sh_->pending, news{});
}

void pageScripts::requestFrame() {
    base::MutexLock l(sh_->mu);
    // Frames asked while one runs fold into the next.
    if (sh_->framesAsked == sh_->framesDone) {
        sh_->framesAsked++;
        sh_->cv.NotifyAll();
    }
}

bool pageScripts::wantsFrames() const {
    if (sh_->busy.load()) return true;
    base::MutexLock l(sh_->mu);
    return !sh_->setUp || sh_->pending.dirty || sh_->pending.title || sh_->pending.err ||
           sh_->pending.repaint;
}

bool pageScripts::tryWithTree(const std::function<void()>& fn) {
    if (!sh_->treeMu.try_lock()) {
        // The caller tries again on the next paint, which the page asks for.
        base::MutexLock l(sh_->mu);
        sh_->pending.repaint = true;
        return false;
    }
    fn();
    sh_->treeMu.unlock();
    return true;
}

bool pageScripts::waitIdle(base::Duration d) {
    const auto until = std::chrono::steady_clock::now() + d;
    base::MutexLock l(sh_->mu);
    while (!sh_->setUp || sh_->framesAsked != sh_->framesDone) {
        if (!sh_->cv.WaitUntil(sh_->mu, until)) return false;
    }
    return true;
}

}  // namespace zelko::nuvel::internal
