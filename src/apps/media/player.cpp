/*
 * Plays a video clip in a desktop window: a background task reads, probes and decodes the whole
 * clip, while the window's callbacks draw it and handle keys and clicks. loadLocked numbers a load
 * and starts the task, loadClip works without the player's lock, and finish installs the outcome
 * if its number is still the latest. The two sides share the player's state under `mu`, which
 * functions with names ending in Locked expect to be held already. Playback time advances inside
 * draw, and needsRedraw asks for further draws while playing.
 */
#include <algorithm>
#include <atomic>
#include <cctype>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "apps/media/internal/player.h"
#include "apps/media/internal/viewer.h"
#include "apps/media/media.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "base/utf8.h"
#include "core/svc/fshost/client.h"
#include "desktop/deskenv/deskenv.h"
#include "hid/input/keys.h"
#include "web/fetch/fetch.h"

namespace zelko::mediaapps {

namespace internal {

namespace {

namespace pc = playerColors;

// The space bar, which the shared key table does not name.
constexpr uint16_t kKeySpace = 57;

constexpr base::Duration kSeekStep = std::chrono::seconds(5);

// The header is 20 rows, the footer 26; the picture area lies between.
constexpr int kHeaderH = 20, kFooterH = 26;

// A scheme separator decides at once. Otherwise a relative address needs both a dot and a slash to
// count as web: "host.org/a.gif" is fetched, while "clip.gif" and "/dir/x.gif" are files. A file
// in a folder therefore needs its leading slash.
bool isWebAddress(std::string_view a) {
    if (a.find("://") != std::string_view::npos) return true;
    return !a.starts_with('/') && a.find('.') != std::string_view::npos &&
           a.find('/') != std::string_view::npos;
}

// `text` cut for a line of a canvas w wide, at six pixels a character.
std::string fitLine(std::string_view text, int w) {
    // The 16 pixels are the margins of 8 on both sides, so a canvas 478 wide takes 462 / 6 = 77
    // characters.
    return deskenv::Trunc(text, (w - 16) / 6);
}

// The duration to the nearest millisecond, halves up (durations here are not negative).
base::Duration toMillis(base::Duration d) {
    // Integer division truncates, so half a millisecond is added first: 1,500,000 ns becomes
    // 2,000,000 and gives 2 ms.
    const int64_t ms = 1'000'000;
    return base::Duration{(d.count() + ms / 2) / ms * ms};
}

// Drops the last code point of `s`, so that an edit never leaves half a character.
void popRune(std::string& s) {
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xc0) == 0x80) s.pop_back();
    if (!s.empty()) s.pop_back();
}

}  // namespace

base::Result<std::string> readSource(std::string_view address) {
    const std::string a(base::strconv::TrimSpace(address));
    if (a.empty()) return base::Error::New("nothing to load", base::ErrorCode::InvalidArgument);
    if (isWebAddress(a)) {
        fetch::MediaResult got = fetch::Media(a);
        if (!got.err) return std::move(got.data);
        // Past the download budget the first part still plays.
        if (got.err->Is(fetch::ErrMediaTooLarge()) && !got.data.empty()) {
            return std::move(got.data);
        }
        return *got.err;
    }
    // The local shared pointer keeps the caller alive through the read, even if the session's
    // service is replaced meanwhile; the client is built on a plain reference to it.
    const std::shared_ptr<svc::Caller> caller = deskenv::Svc();
    if (caller == nullptr) {
        return base::Error::New("no filesystem service in this session",
                                base::ErrorCode::Unavailable);
    }
    const std::string path = a.starts_with('/') ? a : "/" + a;
    svc::FsClient fs(*caller);
    auto bytes = fs.ReadBinary(path);
    // A refusal gets the path put in front of its message and is kept as the cause. Other errors,
    // such as a malformed reply, pass through unchanged with their own code.
    if (!bytes.ok() && bytes.error().Is(svc::Refused())) {
        return base::Error::WithCause(path + ": " + bytes.error().Message(), bytes.error());
    }
    return bytes;
}

// Checks the decoded size from the probe's numbers alone. An unknown or zero frame count or side
// passes, since no size can be worked out from it.
base::Result<void> clipBudget(const video::Info& info) {
    if (info.Frames <= 0 || info.W <= 0 || info.H <= 0) return {};
    // Frames × W × H × 4 against the budget, without forming a product that overflows.
    const int64_t pixels = int64_t{info.W} * info.H;
    // The first test must come first: it guarantees that pixels * 4 in the second cannot overflow.
    // Both sides are at least 1 here, so the divisor is never zero. With a budget of 1 GiB,
    // 1920×1080 takes 8,294,400 bytes a frame, so 129 frames pass and 130 are refused.
    if (pixels <= video::kMaxClipBytes / 4 && info.Frames <= video::kMaxClipBytes / (pixels * 4)) {
        return {};
    }
    constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
    // Computed in floating point because the byte count of a refused clip may not fit 64 bits.
    const double need = static_cast<double>(info.Frames) * static_cast<double>(pixels) * 4 / kGiB;
    return base::Errorf("%w: %d frames of %d×%d would take %.1f GiB decoded, more than %.1f GiB",
                        video::ErrClipTooLarge(), info.Frames, info.W, info.H, need,
                        static_cast<double>(video::kMaxClipBytes) / kGiB);
}

// Runs on the load task without touching the player. On failure `failed` holds the reason, and
// `info` stays set if the probe had succeeded, so the failure view can show it. A canceled load
// returns an empty result, which the task discards. `stop` may be null, meaning the load cannot be
// canceled.
loadResult loadClip(std::string_view address, base::CancelToken* stop) {
    const auto stale = [stop] { return stop != nullptr && stop->IsCanceled(); };
    loadResult out;
    try {
        auto bytes = readSource(address);
        if (!bytes.ok()) {
            out.failed = bytes.error().Message();
            return out;
        }
        // Cancellation is tested between stages; a read or decode already under way runs to its
        // end.
        if (stale()) return {};
        auto probed = video::Probe(bytes.value());
        if (!probed.ok()) {
            out.failed = probed.error().Message();
            return out;
        }
        out.info = std::move(probed).release_value();
        if (!out.info->Decodable) {
            out.failed = out.info->Why.empty() ? "no decoder for this format" : out.info->Why;
            return out;
        }
        // Refused before decoding: the decoder would fill the budget first and fail after.
        if (auto fits = clipBudget(*out.info); !fits.ok()) {
            out.failed = fits.error().Message();
            return out;
        }
        if (stale()) return {};
        auto decoded = video::Decode(bytes.value());
        if (!decoded.ok()) {
            out.failed = decoded.error().Message();
            return out;
        }
        out.clip = std::move(decoded).release_value();
    } catch (const std::bad_alloc&) {
        // A clip within the decoder's budget can still be more than this process can hold.
        out.clip.reset();
        out.failed = "out of memory";
    }
    return out;
}

// Gives the redraw rate that matches the clip's average frame rate, rounded and kept between 1 and
// kPlayerHz; 30 when there is no duration or no frame. Two frames of 400 ms give 2 / 0.8 + 0.5 =
// 3, and one frame of 10 s gives 0.6, which truncates to 0 and is raised to 1.
int clipHz(const video::Clip& clip) {
    if (clip.Total.count() <= 0 || clip.Frames.empty()) return 30;
    const double seconds = std::chrono::duration<double>(clip.Total).count();
    const double hz = static_cast<double>(clip.Frames.size()) / seconds + 0.5;
    // Compared before the cast, because a very short Total can give a rate too large for an int.
    if (hz >= kPlayerHz) return kPlayerHz;
    return std::max(1, static_cast<int>(hz));
}

// Truncates to whole seconds, shows negative durations as 0:00 and lets minutes run past 59: 3725
// s is "62:05".
std::string shortTime(base::Duration d) {
    const int64_t s =
        std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count());
    return base::Sprintf("%d:%02d", s / 60, s % 60);
}

// Fills lines greedily, with lengths counted in bytes. A word longer than the width stays whole on
// a line of its own, and blank text gives no lines. At width 8, "a bb ccc dd" becomes "a bb ccc"
// (4 + 1 + 3 just fits) and "dd".
std::vector<std::string> wrap(std::string_view text, int width) {
    // The width comes from the canvas and can be negative on a narrow one; unclamped, the cast to
    // size_t below would turn it into a huge limit.
    width = std::max(width, 8);
    const auto blank = [](char ch) { return std::isspace(static_cast<unsigned char>(ch)) != 0; };
    std::vector<std::string> lines;
    std::string line;
    size_t i = 0;
    for (;;) {
        while (i < text.size() && blank(text[i])) i++;
        if (i == text.size()) break;
        const size_t start = i;
        while (i < text.size() && !blank(text[i])) i++;
        const std::string_view word = text.substr(start, i - start);
        if (line.empty()) {
            line = word;
        } else if (line.size() + 1 + word.size() > static_cast<size_t>(width)) {
            lines.push_back(std::move(line));
            line = word;
        } else {
            line += ' ';
            line += word;
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

std::vector<std::string> probeLines(const video::Info& info) {
    std::vector<std::string> out = {
        "container  " + info.Format,
        "codec      " + (info.Codec.empty() ? std::string("—") : info.Codec),
        base::Sprintf("size       %d × %d", info.W, info.H),
        "duration   " + base::FormatDuration(toMillis(info.Duration)),
    };
    // A negative count means unknown and is left out, while zero is shown.
    if (info.Frames >= 0) out.push_back(base::Sprintf("frames     %d", info.Frames));
    if (info.HasAudio) out.push_back("audio      " + info.AudioCodec);
    return out;
}

// The last reference can be the one the load task takes for finish, so this may run on that very
// task. Joining here would then wait for itself; the task is retired instead.
playerApp::~playerApp() {
    base::MutexLock lock(mu);
    base::Retire(std::move(task));
}

void playerApp::loadLocked(const std::string& address) {
    // Advancing the number first makes the result of any older load stale, even if the new task
    // fails to start. The new task's finish needs `mu`, so it cannot run before the caller
    // releases the lock.
    const uint64_t seq = ++loading;
    clip.reset();
    info.reset();
    failed.clear();
    playing = false;
    pos = base::Duration{0};
    status = "loading " + deskenv::Trunc(address, 40) + " …";
    source = address;
    // The task holds its own copy of the address and the player only weakly.
    auto started = base::Task::Start(
        "video-load", [self = weak_from_this(), address, seq](base::CancelToken& stop) {
            loadResult out = loadClip(address, &stop);
            // This only saves work. A cancel may still arrive after it, so the comparison of
            // numbers in finish is what keeps an old result out.
            if (stop.IsCanceled()) return;
            if (const auto app = self.lock()) {
                app->finish(seq, std::move(out.clip), std::move(out.info), std::move(out.failed));
            }
        });
    // The older load, if any, is stale now: it is asked to stop and reaped off this thread.
    base::Retire(std::move(task));
    if (!started.ok()) {
        failed = "cannot start loading: " + started.error().Message();
        status = "failed";
        return;
    }
    task = std::move(started).release_value();
}

void playerApp::finish(uint64_t seq, std::optional<video::Clip> newClip,
                       std::optional<video::Info> newInfo, std::string failure) {
    base::MutexLock lock(mu);
    if (seq != loading) return;
    clip = std::move(newClip);
    info = std::move(newInfo);
    failed = std::move(failure);
    pos = base::Duration{0};
    // Playback counts from here, so the time spent loading is not added to the position.
    last = playerClock::now();
    playing = clip.has_value();
    if (!clip) {
        status = "failed";
        return;
    }
    status.clear();
    // The window manager reads the rate without this lock: one whole int, written atomically.
    if (win != nullptr) {
        // Detaching the window takes the same lock, so the window cannot go between the null test
        // and this store.
        win->AnimHz.store(clipHz(*clip), std::memory_order_relaxed);
    }
}

// Adds the time since the previous tick to the position and stops at the end. `last` moves on
// while paused too, so a pause is not counted; a default `last` means there is nothing to count
// from yet. A clip with no duration has no end to reach and stays playing.
void playerApp::tickLocked(playerClock::time_point now) {
    if (!playing || !clip) {
        last = now;
        return;
    }
    if (last != playerClock::time_point{}) pos += now - last;
    last = now;
    if (clip->Total.count() > 0 && pos >= clip->Total) {
        pos = clip->Total;
        playing = false;
    }
}

// Clamps to the clip: in one of 10 s, 2 s − 5 s gives 0 and 7 s + 5 s gives 10 s. `playing` is
// left alone, so after a seek to the end the next tick does the stopping.
void playerApp::seekLocked(base::Duration p) {
    pos = std::max(p, base::Duration{0});
    if (clip && clip->Total.count() > 0) pos = std::min(pos, clip->Total);
}

void playerApp::key(const input::Event& ev) {
    base::MutexLock lock(mu);
    keyLocked(ev);
}

// Modifiers are handled first, whether editing or not, so that their state is right when typing
// begins. A Value of 0 is a release, 1 a press and 2 a repeat; past the modifiers, releases are
// ignored and repeats act like presses.
void playerApp::keyLocked(const input::Event& ev) {
    if (ev.Type != input::kEvKey) return;
    if (ev.Code == input::kKeyLeftShift || ev.Code == input::kKeyRightShift) {
        shift = ev.Value != 0;
        return;
    }
    if (ev.Code == input::kKeyCapsLock) {
        // Repeats must not count, or holding the key would flip the state over and over.
        if (ev.Value == 1) caps = !caps;
        return;
    }
    if (ev.Value == 0) return;
    const bool enter = ev.Code == input::kKeyEnter || ev.Code == input::kKeyKPEnter;
    // Editing swallows the remaining keys, so Space and the arrows do not control playback
    // meanwhile.
    if (editing) {
        if (ev.Code == input::kKeyEsc) {
            editing = false;
        } else if (ev.Code == input::kKeyBackspace) {
            popRune(addr);
        } else if (enter) {
            editing = false;
            if (!addr.empty()) loadLocked(addr);
        } else if (const auto [r, ok] = input::RuneWithCaps(ev.Code, shift, caps); ok) {
            if (addr.size() < kMaxAddress) base::utf8::AppendRune(addr, r);
        }
        return;
    }
    if (enter) {
        editing = true;
        return;
    }
    if (ev.Code == kKeySpace) {
        playing = !playing;
        // A paused player asks for no redraws, so `last` may be long out of date; without this the
        // next tick would add the whole pause to the position.
        last = playerClock::now();
        if (clip && pos >= clip->Total) pos = base::Duration{0};
        return;
    }
    if (!clip) return;
    switch (ev.Code) {
        case input::kKeyUp:
            pos = base::Duration{0};
            break;
        case input::kKeyLeft:
            seekLocked(pos - kSeekStep);
            break;
        case input::kKeyRight:
            seekLocked(pos + kSeekStep);
            break;
        case input::kKeyDown:
            pos = clip->Total;
            playing = false;
            break;
        default:
            break;
    }
}

// Splits the window by rows: the header starts editing, the footer seeks, the rest toggles
// playing. It uses the size saved by the last draw, so clicks match what is on screen. Without a
// timed clip the footer toggles as well.
void playerApp::click(int x, int y) {
    base::MutexLock lock(mu);
    if (y < kHeaderH) {
        editing = true;
        return;
    }
    if (y >= viewH - kFooterH && clip && clip->Total.count() > 0) {
        // The track starts at x 8 and is viewW − 16 wide, and the width test keeps the divisor
        // positive. On a canvas 216 wide, x 58 is 50 / 200 of the way, or 2 s into a clip of 8 s.
        // Clicks left of the track are swallowed.
        if (viewW > 16 && x >= 8) {
            const double f = std::min(1.0, static_cast<double>(x - 8) / (viewW - 16));
            pos =
                base::Duration{static_cast<int64_t>(f * static_cast<double>(clip->Total.count()))};
        }
        return;
    }
    playing = !playing;
    last = playerClock::now();
}

// When tickLocked reaches the end it clears `playing`, which also ends the requests for frames.
bool playerApp::needsRedraw() const {
    base::MutexLock lock(mu);
    return playing;
}

void playerApp::detachWindow() {
    base::MutexLock lock(mu);
    win = nullptr;
}

void playerApp::waitLoaded() {
    base::Task t;
    {
        base::MutexLock lock(mu);
        // The task is moved out so that the join happens without the lock; finish needs `mu`, and
        // joining while holding it would deadlock.
        t = std::move(task);
    }
    t.Join();
}

void playerApp::draw(wm::Canvas& c) {
    base::MutexLock lock(mu);
    const int w = c.W, h = c.H;
    viewW = w;
    viewH = h;
    // Ticking before anything is drawn makes the frame, the time text and the progress bar agree
    // on one position.
    tickLocked(playerClock::now());
    c.Fill(pc::kBackground);
    c.FillRect(0, 0, w, kHeaderH, pc::kBar);
    c.FillRect(0, kHeaderH - 1, w, 1, pc::kAccent);
    c.Text(8, 5, headerTextLocked(w), pc::kText, 1);

    const int areaH = std::max(1, h - kHeaderH - kFooterH);
    if (!failed.empty()) {
        drawFailureLocked(c);
    } else if (const image::RGBA* frame = clip ? clip->FrameAt(pos) : nullptr) {
        // On a 478×313 canvas the area is 267 rows high; a 956×100 frame shrinks to 478×50 and
        // lands at x 0, y (267 − 50) / 2 + 20 = 128.
        const fitted f = fitSize(frame->W(), frame->H(), w, areaH);
        const int x = (w - f.w) / 2, y = (areaH - f.h) / 2 + kHeaderH;
        // A frame that fits is drawn from the clip itself, without a copy.
        if (f.w == frame->W() && f.h == frame->H()) {
            c.DrawImage(x, y, frame);
        } else {
            const image::RGBA small = FitImage(*frame, w, areaH);
            c.DrawImage(x, y, &small);
        }
    } else if (!clip) {
        const std::string text = status.empty() ? std::string("nothing loaded") : status;
        c.Text((w - 6 * static_cast<int>(text.size())) / 2, areaH / 2 + 16, text, pc::kDim, 1);
    }
    drawFooterLocked(c);
}

std::string playerApp::headerTextLocked(int w) const {
    if (editing) return fitLine(addr + "_", w);
    return fitLine(addr.empty() ? std::string_view("⌁ press Enter to type a URL") : addr, w);
}

std::string playerApp::footerTextLocked(int w) const {
    std::string text = playing ? "❚❚" : "▶";
    text += "  ";
    if (clip) {
        text += shortTime(pos) + " / " + shortTime(clip->Total);
        if (info) text += "   ·   " + info->String();
    } else {
        text += status;
    }
    return fitLine(text, w);
}

// Shows the probe's details, when there are any, above the reason. Rows are 13 apart from y 56, so
// five details put the reason at 56 + 65 + 6 = 127.
void playerApp::drawFailureLocked(wm::Canvas& c) {
    c.Text(10, 32, "cannot play this", pc::kFailure, 2);
    int y = 56;
    const auto line = [&](const std::string& text, framebuffer::Color col) {
        c.Text(10, y, text, col, 1);
        y += 13;
    };
    if (info) {
        for (const std::string& l : probeLines(*info)) line(l, pc::kDim);
    }
    y += 6;
    for (const std::string& l : wrap(failed, (c.W - 20) / 6)) line(l, pc::kFailure);
}

void playerApp::drawFooterLocked(wm::Canvas& c) {
    const int w = c.W, h = c.H;
    c.FillRect(0, h - kFooterH, w, kFooterH, pc::kBar);
    c.FillRect(0, h - kFooterH, w, 1, pc::kTrack);
    c.FillRect(8, h - 20, w - 16, 5, pc::kTrack);
    if (clip && clip->Total.count() > 0) {
        const double f = std::min(
            1.0, static_cast<double>(pos.count()) / static_cast<double>(clip->Total.count()));
        // The width truncates to whole pixels: a quarter of a 462-pixel track fills 115.
        c.FillRect(8, h - 20, static_cast<int>((w - 16) * f), 5, pc::kAccent);
    }
    c.Text(8, h - 11, footerTextLocked(w), pc::kDim, 1);
}

// Builds the window and its player and returns both. The window's callbacks own the player, while
// the player holds a plain pointer back, so there is no ownership cycle. The player must be made
// as a shared pointer because loadLocked takes a weak one from it.
builtPlayer buildPlayerApp(const std::string& address) {
    builtPlayer b;
    b.app = std::make_shared<playerApp>();
    auto w = std::make_unique<wm::Window>();
    w->X = 80;
    w->Y = 50;
    w->W = 480;
    w->H = 340;
    w->Title = "Video";
    w->Buffered = true;
    w->Animated = true;
    w->AnimHz = kPlayerHz;
    // Shared by every callback: when the window lets go of the last of them (closed or
    // destroyed), the player forgets the window before its memory can go.
    struct windowLink {
        explicit windowLink(std::shared_ptr<playerApp> a) : app(std::move(a)) {}
        windowLink(const windowLink&) = delete;
        windowLink& operator=(const windowLink&) = delete;
        ~windowLink() { app->detachWindow(); }
        const std::shared_ptr<playerApp> app;
    };
    const auto link = std::make_shared<windowLink>(b.app);
    w->NeedsRedraw = [link] { return link->app->needsRedraw(); };
    w->Draw = [link](wm::Canvas& c) { link->app->draw(c); };
    w->OnKey = [link](const input::Event& ev) { link->app->key(ev); };
    w->OnClick = [link](int x, int y) { link->app->click(x, y); };
    w->OnClose = [link] { link->app->detachWindow(); };
    {
        base::MutexLock lock(b.app->mu);
        // Set before the load starts and under the same lock, so even a load that ends at once
        // finds the window. The address stays valid when the unique pointer is moved into the
        // result.
        b.app->win = w.get();
        if (!address.empty()) {
            b.app->addr = address;
            b.app->loadLocked(address);
        }
    }
    b.window = std::move(w);
    return b;
}

}  // namespace internal

std::unique_ptr<wm::Window> buildPlayer(const std::string& address) {
    // The result's own reference to the player is dropped here; the window's callbacks keep the
    // player alive.
    return internal::buildPlayerApp(address).window;
}

std::unique_ptr<wm::Window> NewPlayer() {
    return buildPlayer("");
}

}  // namespace zelko::mediaapps
