// The tune player "Lurrel": buttons that play the built-in tunes on the PC speaker, one at a
// time, and render every tune to a WAV file uploaded to the local object store.

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "apps/media/internal/lurrel.h"
#include "apps/media/media.h"
#include "base/fmt.h"
#include "base/http.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "desktop/ui/ui.h"
#include "media/audio/audio.h"
#include "media/audio/tunes.h"
#include "media/kivtone/kivtone.h"

namespace zelko::mediaapps {
namespace internal {
namespace {

// The speaker shared by every Lurrel window, opened on the first play and kept for the life
// of the process, and the stop callback of the tune playing.
struct player {
    base::Mutex mu;
    SpeakerOpener open GUARDED_BY(mu);
    std::unique_ptr<audio::Speaker> speaker GUARDED_BY(mu);
    std::function<void()> stop GUARDED_BY(mu);
};

player& thePlayer() {
    // Never destroyed: a tune may still be playing while the program exits.
    static player* p = new player;
    return *p;
}

}  // namespace

void setSpeakerOpener(SpeakerOpener open) {
    player& p = thePlayer();
    std::unique_ptr<audio::Speaker> old;
    {
        base::MutexLock lock(p.mu);
        if (p.stop) p.stop();
        p.stop = nullptr;
        old = std::move(p.speaker);
        p.open = std::move(open);
    }
    // The old speaker joins its tunes outside the package lock.
}

void lurrelPlay(std::vector<audio::Note> notes) {
    player& p = thePlayer();
    base::MutexLock lock(p.mu);
    if (p.speaker == nullptr) {
        auto opened = p.open ? p.open() : audio::Open();
        // Without a speaker the press stays silent; the next one tries again.
        if (!opened.ok()) return;
        p.speaker = std::move(opened).release_value();
    }
    if (p.stop) p.stop();
    p.stop = p.speaker->PlayAsync(std::move(notes));
}

void lurrelSilence() {
    player& p = thePlayer();
    base::MutexLock lock(p.mu);
    if (p.stop) p.stop();
    p.stop = nullptr;
}

std::string renderAll(const RenderTarget& target, const base::CancelToken* stop) {
    // The table is a map, so its names come in byte order.
    const auto& tunes = audio::Tunes();
    base::http::ClientOptions options;
    options.timeout = std::chrono::seconds(30);
    const base::http::Client client(options);
    int stored = 0;
    for (const auto& [name, notes] : tunes) {
        if (stop != nullptr && stop->IsCanceled()) break;
        auto samples = kivtone::RenderTune(notes);
        if (!samples.ok()) continue;
        auto wav = kivtone::WAV(*samples);
        if (!wav.ok()) continue;
        base::http::Request req;
        req.method = "PUT";
        req.url = base::Sprintf("http://127.0.0.1:%d/o/music/%s.wav", int{target.port}, name);
        if (!target.token.empty())
            req.headers.emplace_back("Authorization", "Bearer " + target.token);
        req.body.assign(wav->begin(), wav->end());
        auto resp = client.Do(req);
        // No answer at all: nothing listens, or the store hangs. What was sent stays stored.
        if (!resp.ok()) return std::string(kMorvNotListening);
        if (resp->status == 201) stored++;
    }
    return base::Sprintf("rendered %d tunes → Morv music/", stored);
}

lurrelApp::~lurrelApp() {
    base::Retire(std::move(tasks_));
}

void lurrelApp::startRender() {
    // Finished tasks are dropped here; the reaper joins them off this thread.
    std::vector<base::Task> running;
    for (auto& t : tasks_) {
        if (t.Done()) {
            base::Retire(std::move(t));
        } else {
            running.push_back(std::move(t));
        }
    }
    tasks_ = std::move(running);
    auto started = base::Task::Start("lurrel-render",
                                     [slot = slot_, render = render_](base::CancelToken& stop) {
                                         std::string text = render(stop);
                                         if (stop.IsCanceled()) return;
                                         base::MutexLock lock(slot->mu);
                                         slot->done = std::move(text);
                                     });
    if (!started.ok()) {
        if (status != nullptr) status->Text = "render failed: " + started.error().Message();
        return;
    }
    tasks_.push_back(std::move(started).release_value());
}

void lurrelApp::collect() {
    std::optional<std::string> text;
    {
        base::MutexLock lock(slot_->mu);
        text = std::move(slot_->done);
        slot_->done.reset();
    }
    if (text && status != nullptr) status->Text = std::move(*text);
}

bool lurrelApp::pending() const {
    base::MutexLock lock(slot_->mu);
    return slot_->done.has_value();
}

void lurrelApp::waitRendered() {
    for (auto& t : tasks_) t.Join();
    collect();
}

std::unique_ptr<wm::Window> newLurrel(lurrelApp::Render render, std::shared_ptr<lurrelApp>* out) {
    auto app = std::make_shared<lurrelApp>(std::move(render));
    auto col = ui::NewColumn();
    col->Pad = 12;
    col->Gap = 10;
    auto label = [](std::string_view text) {
        auto l = ui::NewLabel(std::string(text), 1);
        l->Color = ui::DimColor;
        l->Center = true;
        return l;
    };
    col->Add(label(kLurrelTitle), 18);
    app->status = &col->Add(label(kLurrelFirstStatus), 34);

    // The notes are copied from the tune table now, once per window.
    auto tuneButton = [&app](std::string text, const std::string& tune) {
        std::vector<audio::Note> notes = audio::Tunes().at(tune);
        lurrelApp* a = app.get();
        return ui::NewButton(text, [a, text, notes = std::move(notes)] {
            a->status->Text = "♪ " + text;
            lurrelPlay(notes);
        });
    };
    lurrelApp* a = app.get();
    std::vector<std::pair<std::unique_ptr<ui::Button>, std::unique_ptr<ui::Button>>> rows;
    rows.emplace_back(tuneButton("Ode", "ode"), tuneButton("Lurrel", "lurrel"));
    rows.emplace_back(tuneButton("Auld", "auld"), tuneButton("DerUdaz", "derudaz"));
    rows.emplace_back(ui::NewButton("Stop",
                                    [a] {
                                        a->status->Text = "stopped";
                                        lurrelSilence();
                                    }),
                      ui::NewButton("Render→Morv", [a] { a->startRender(); }));
    for (auto& [left, right] : rows) {
        auto row = ui::NewRow();
        row->Gap = 8;
        row->Add(std::move(left));
        row->Add(std::move(right));
        col->Add(std::move(row), 44);
    }

    auto win = ui::Mount("lurrel", 170, 110, 320, 250, std::move(col));
    // The buttons hold the app by address; the window's callbacks keep it alive.
    auto draw = std::move(win->Draw);
    win->Draw = [app, draw = std::move(draw)](wm::Canvas& c) {
        app->collect();
        if (draw) draw(c);
    };
    auto click = std::move(win->OnClick);
    win->OnClick = [app, click = std::move(click)](int x, int y) {
        app->collect();
        if (click) click(x, y);
    };
    win->NeedsRedraw = [app] { return app->pending(); };
    if (out != nullptr) *out = app;
    return win;
}

}  // namespace internal

std::unique_ptr<wm::Window> NewLurrel() {
    return internal::newLurrel(
        [](const base::CancelToken& stop) {
            internal::RenderTarget target;
            // The store takes writes only with its credential, which it reads from the same
            // environment.
            if (const char* t = std::getenv("ZELKO_MORV_TOKEN")) target.token = t;
            return internal::renderAll(target, &stop);
        },
        nullptr);
}

}  // namespace zelko::mediaapps
