/*
 * Runs a side-view block world in a desktop window, with terrain generation, player movement,
 * bullets, block editing and saves handed to a worker thread. start() has to run before the first
 * frame, because it fills the world and sets the clock. From then on the window's draw callback
 * drives the game: frame() measures the elapsed time, cuts it into short steps and then renders.
 * Key events only record state that later steps read, while clicks edit the world at once. World
 * positions are in blocks with y growing downward; dust particles are placed in screen pixels.
 */
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "apps/virividi/internal/craft.h"
#include "apps/virividi/virividi.h"
#include "desktop/wm/window.h"

namespace zelko::virividi {

namespace internal {

namespace {

// Takes doubles so that a floored position can be tested before it is cast to int; casting an
// out-of-range double first would be undefined.
bool inWorld(double x, double y) {
    return x >= 0 && x < kWorldW && y >= 0 && y < kWorldH;
}

}  // namespace

blockColors colorsOf(uint8_t kind) {
    auto c = [](uint8_t r, uint8_t g, uint8_t b) { return draw::Color{r, g, b, 255}; };
    switch (kind) {
        case Grass:
            return {c(90, 176, 68), c(58, 138, 40)};
        case Dirt:
            return {c(139, 94, 60), c(107, 66, 34)};
        case Stone:
            return {c(122, 122, 128), c(90, 90, 96)};
        case Wood:
            return {c(107, 76, 42), c(75, 48, 20)};
        case Leaves:
            return {c(45, 141, 39), c(29, 109, 23)};
        case Tan:
            return {c(227, 192, 118), c(195, 160, 86)};
        case Bedrock:
            return {c(40, 40, 40), c(24, 24, 24)};
        case DarkOre:
            return {c(64, 56, 56), c(40, 32, 32)};
        case LightOre:
            return {c(144, 128, 112), c(112, 96, 80)};
        default:
            return {};
    }
}

// Row of the grass in column x, counted from the top; x = 0 gives 0 + 4 + 1 + 48 = 53. It depends
// on x alone, so generate() can ask again when it places trees and the player. The waves add at
// most 18 either way, so rows stay within 30 to 66 and the clamp acts only if the constants
// change.
int surfaceHeight(int x) {
    // Each product truncated toward zero before the sum.
    const int h = static_cast<int>(10 * std::sin(0.04 * x)) +
                  static_cast<int>(5 * std::sin(0.09 * x + 1.2)) +
                  static_cast<int>(3 * std::sin(0.23 * x + 0.7)) + 48;
    return std::clamp(h, 10, 86);
}

craftApp::craftApp(Clock now, StoreMaker store)
    : now_(std::move(now)),
      store_(std::move(store)),
      jobs_(std::make_shared<base::Chan<craftSaveData>>(2)),
      done_(std::make_shared<base::Chan<saveOutcome>>(4)) {
    // The saver writes what it is handed, in order, until the queue closes; it shares
    // nothing with the game but the two queues and the store maker.
    auto started = base::Task::Start(
        "virividi-save", [jobs = jobs_, done = done_, store = store_](base::CancelToken&) {
            while (std::optional<craftSaveData> job = jobs->Recv()) {
                if (!done->Send(writeSave(store, *job)).ok()) return;
            }
        });
    // Without a thread the saves are written in the caller instead (save, below).
    if (started.ok()) saver_ = std::move(started).release_value();
}

// done_ is closed last: closed before the join, it could fail the saver's Send and make the thread
// return with jobs still queued.
craftApp::~craftApp() {
    jobs_->Close();
    saver_.Join();
    done_->Close();
}

void craftApp::start() {
    if (!load()) generate();
    // The clock is read after loading or generating, so that time does not count towards the first
    // frame.
    last = now_();
    lastSave = last;
}

void craftApp::generate() {
    for (int x = 0; x < kWorldW; x++) {
        const int h = surfaceHeight(x);
        for (int y = 0; y < kWorldH; y++) {
            uint8_t k = Stone;
            // Tested first, so the bottom row is bedrock whatever the surface height. With h = 53,
            // rows 0 to 52 are air, 53 is grass, 54 to 56 are dirt and the rest is stone.
            if (y == kWorldH - 1) {
                k = Bedrock;
            } else if (y < h) {
                k = Air;
            } else if (y == h) {
                k = Grass;
            } else if (y <= h + 3) {
                k = Dirt;
            }
            set(x, y, k);
        }
    }

    // Ore veins: a short random walk of cells around one point, stone only.
    for (int v = 0; v < 120; v++) {
        const int a = rng.draw(256), b = rng.draw(46), c = rng.draw(3);
        const uint8_t kind = c == 0 ? LightOre : DarkOre;
        for (int i = 0;; i++) {
            // The limit is drawn anew on every pass, here and in the caves below. Moving the draw
            // out of the loop would change the lengths and shift every later random number, giving
            // a different world.
            if (i >= rng.draw(4) + 4) break;
            const int dx = rng.draw(3), dy = rng.draw(3);
            const int cx = a + dx - 1, cy = b + dy + 47;
            if (inWorld(cx, cy) && at(cx, cy) == Stone) set(cx, cy, kind);
        }
    }

    // Caves: worms that carve a square of side 2r + 3 at every step and wander.
    const int mid = surfaceHeight(kWorldW / 2);
    for (int w = 0; w < 40; w++) {
        int x = rng.draw(256);
        int y = rng.draw(32) + mid + 5;
        double dx = rng.draw(3) - 1, dy = rng.draw(3) - 1;
        for (int i = 0;; i++) {
            if (i >= rng.draw(60) + 50) break;
            // The cast drops the fraction, so a worm drifts only once its speed reaches a whole
            // cell: from 0, two pushes of 0.4 give 0.8 and no movement, a third gives 1.2 and one
            // column per pass.
            x += static_cast<int>(dx);
            if (x < 0 || x > kWorldW - 1) break;
            y += static_cast<int>(dy);
            if (y < 0 || y > kWorldH - 2) break;
            const int r = rng.draw(2);
            for (int ci = -(r + 1); ci <= r + 1; ci++) {
                for (int cj = -(r + 1); cj <= r + 1; cj++) {
                    const int cx = x + ci, cy = y + cj;
                    if (cx < 0 || cx >= kWorldW || cy < 1 || cy > kWorldH - 2) continue;
                    if (at(cx, cy) != Bedrock) set(cx, cy, Air);
                }
            }
            dx = std::clamp(dx + (rng.draw(3) - 1) * 0.4, -2.0, 2.0);
            dy = std::clamp(dy + (rng.draw(3) - 1) * 0.4, -1.0, 1.0);
        }
    }

    // Trees on the grass that the caves left.
    for (int x = 5; x < 251; x += rng.draw(8) + 6) {
        const int h = surfaceHeight(x);
        if (at(x, h) != Grass) continue;
        const int c = rng.draw(3);
        for (int y = h - c - 4; y <= h - 1; y++) {
            if (y >= 0) set(x, y, Wood);
        }
        // With c = 0 the trunk fills rows h - 4 to h - 1 and the leaves rows h - 5 to h - 2.
        // Leaves replace only air, so the trunk stays visible through them.
        for (int i = -2; i <= 2; i++) {
            for (int j = -(c + 5); j <= -(c + 2); j++) {
                const int cx = x + i, cy = h + j;
                if (inWorld(cx, cy) && at(cx, cy) == Air) set(cx, cy, Leaves);
            }
        }
    }

    px = 128.1;
    py = surfaceHeight(128) - 2.1;
    cam.X = px + kPlayerW / 2;
    cam.Y = py + kPlayerH / 2;
}

bool craftApp::solid(int x, int y) const {
    if (x < 0 || x >= kWorldW || y < 0 || y >= kWorldH) return true;
    return at(x, y) != Air;
}

// The rectangle is shrunk by 0.05 on each side, so standing flush against a block is not a
// collision. At x = 4.96 the left edge floors to column 5, and the 0.04 overlap with column 4 is
// ignored.
bool craftApp::solidRect(double x, double y, double w, double h) const {
    const double c0 = std::floor(x + 0.05), c1 = std::floor(x + w - 0.05);
    const double r0 = std::floor(y + 0.05), r1 = std::floor(y + h - 0.05);
    // Outside the world on any side counts as solid; checked before any cell index is made.
    if (c0 < 0 || r0 < 0 || c1 >= kWorldW || r1 >= kWorldH) return true;
    for (int cx = static_cast<int>(c0); cx <= static_cast<int>(c1); cx++) {
        for (int cy = static_cast<int>(r0); cy <= static_cast<int>(r1); cy++) {
            if (at(cx, cy) != Air) return true;
        }
    }
    return false;
}

void craftApp::step(double dt) {
    vx = held(input::kKeyLeft) ? -7 : held(input::kKeyRight) ? 7 : 0;
    // A jump peaks near 11 * 11 / (2 * 28), about 2 blocks. onGround is set only by a blocked fall
    // and cleared by any vertical move.
    if (held(kKeySpace) && onGround) {
        vy = -11;
        onGround = false;
    }
    if (vx > 0) {
        facing = 1;
    } else if (vx < 0) {
        facing = -1;
    } else if (facing == 0) {
        facing = 1;
    }
    fire(dt);
    vy = std::min(vy + 28 * dt, 20.0);

    // The axes are tried one after the other, so a player pushing against a wall still falls or
    // rises along it.
    const double nx = px + vx * dt;
    if (solidRect(nx, py, kPlayerW, kPlayerH)) {
        vx = 0;
    } else {
        px = nx;
    }
    const double ny = py + vy * dt;
    if (solidRect(px, ny, kPlayerW, kPlayerH)) {
        if (vy > 0) onGround = true;
        vy = 0;
    } else {
        py = ny;
        onGround = false;
    }

    // solidRect tolerates 0.05 beyond the world's edge; these limits take that back.
    if (px < 0) px = 0;
    if (px + kPlayerW > kWorldW) px = kWorldW - kPlayerW;
    if (py < 0) {
        py = 0;
        vy = 0;
    }
    cam.X += (px + kPlayerW / 2 - cam.X) * 0.15;
    cam.Y += (py + kPlayerH / 2 - cam.Y) * 0.15;
    dust->Update(dt);
    stepBullets(dt);
    save(false);
}

void craftApp::fire(double dt) {
    if (fireIn > 0) fireIn -= dt;
    if (!held(kKeyG) || fireIn > 0) return;
    fireIn = 0.11;
    craftBullet b;
    if (held(input::kKeyUp)) {
        // 34 * 0.6 = 20.4 across and 27.2 up or down combine to a speed of 34, the same as a level
        // shot.
        b.vx = facing * 34 * 0.6;
        b.vy = -27.2;
    } else if (held(input::kKeyDown)) {
        b.vx = facing * 34 * 0.6;
        b.vy = 27.2;
    } else {
        b.vx = facing * 34;
        b.vy = 0;
    }
    b.x = px + kPlayerW / 2 + facing * (kPlayerW / 2 + 0.15);
    b.y = py + 0.38 * kPlayerH;
    b.life = 1.4;
    bullets.push_back(b);
}

void craftApp::stepBullets(double dt) {
    size_t kept = 0;
    for (craftBullet& b : bullets) {
        b.life -= dt;
        double remaining = dt;
        bool stopped = false;
        while (remaining > 0 && !stopped) {
            // At speed 34 a sub-step lasts 0.34 / 34 = 0.01 s, so a 0.05 s step takes about five.
            // A speed of zero would use up the whole remainder at once and never divide.
            const double speed = std::hypot(b.vx, b.vy);
            // No sub-step moves more than 0.34 blocks, so no block is skipped.
            const double sub = speed * remaining > 0.34 ? 0.34 / speed : remaining;
            b.x += b.vx * sub;
            b.y += b.vy * sub;
            const double cx = std::floor(b.x), cy = std::floor(b.y);
            if (!inWorld(cx, cy)) {
                stopped = true;
            } else {
                const int ix = static_cast<int>(cx), iy = static_cast<int>(cy);
                const uint8_t k = at(ix, iy);
                if (k != Air) {
                    if (k != Bedrock) breakBlock(ix, iy, k);
                    stopped = true;
                }
            }
            remaining -= sub;
        }
        // Survivors are packed to the front in place; kept never passes the bullet being read, so
        // no unread one is overwritten.
        if (!stopped && b.life > 0) bullets[kept++] = b;
    }
    bullets.resize(kept);
}

void craftApp::emit(int x, int y, uint8_t kind, int n, int vxSpan, int vyBase, int vySpan,
                    double life, double lifeSpan) {
    const draw::Point at = cam.TileScreenPos(x, y);
    const draw::Color fill = colorsOf(kind).fill;
    for (int i = 0; i < n; i++) {
        draw::Particle p;
        p.X = at.X + kTile / 2.0;
        p.Y = at.Y + kTile / 2.0;
        p.VX = rng.draw(vxSpan) - vxSpan / 2.0;
        p.VY = rng.draw(vySpan) - vyBase;
        p.Life = p.MaxLife = life + lifeSpan * rng.unit();
        p.R = fill.R;
        p.G = fill.G;
        p.B = fill.B;
        p.Size = 2;
        dust->Emit(p);
    }
}

// The caller passes the old kind because the cell is already air when the dust takes its colour
// from it.
void craftApp::breakBlock(int x, int y, uint8_t kind) {
    set(x, y, Air);
    worldDirty = true;
    emit(x, y, kind, 14, 140, 110, 90, 0.3, 0.25);
}

void craftApp::frame(wm::Canvas& c) {
    const base::MonoTime t = now_();
    double dt = std::chrono::duration<double>(t - last).count();
    last = t;
    // A long stall is cut to 0.15 s, at most about three steps, and the rest is dropped. A gap of
    // 0.12 s runs as 0.05, 0.05 and 0.02, which keeps a fall at the top speed of 20 to one block
    // per step.
    dt = std::min(dt, 0.15);
    while (dt > 0) {
        const double d = std::min(dt, 0.05);
        step(d);
        dt -= d;
    }
    render(c);
}

void craftApp::key(const input::Event& e) {
    if (e.Code < keys.size()) keys[e.Code] = e.Value == 1 || e.Value == 2;
    // Needs the codes from kKey1 to kKey5 to be consecutive; sel then runs from 0 to 4 and indexes
    // inv in click(). Repeats do not change it.
    if (e.Value == 1 && e.Code >= kKey1 && e.Code <= kKey5) sel = e.Code - kKey1;
}

void craftApp::click(int x, int y) {
    // From the screen centre, in blocks.
    const double col = std::floor((x - kScreenW / 2.0) / double(kTile) + cam.X);
    const double row = std::floor((y - kScreenH / 2.0) / double(kTile) + cam.Y);
    if (!inWorld(col, row)) return;
    const int cx = static_cast<int>(col), cy = static_cast<int>(row);
    const uint8_t k = at(cx, cy);
    if (k == Air) {
        // A block may touch the player but not overlap: inside a solid cell, solidRect would
        // refuse further moves. The comparisons are strict, so a shared edge is allowed.
        const bool overlaps =
            px < cx + 1 && px + kPlayerW > cx && py < cy + 1 && py + kPlayerH > cy;
        if (overlaps) return;
        set(cx, cy, inv[static_cast<size_t>(sel)]);
        worldDirty = true;
        return;
    }
    if (k == Bedrock) return;
    set(cx, cy, Air);
    worldDirty = true;
    emit(cx, cy, k, 10, 80, 60, 50, 0.35, 0.2);
}

std::unique_ptr<wm::Window> craftWindow(std::shared_ptr<craftApp> app) {
    auto w = std::make_unique<wm::Window>();
    w->X = 16;
    w->Y = 16;
    w->W = 820;
    w->H = 480;
    w->Title = "VirIvidi";
    w->Animated = true;
    w->AnimHz = 55;
    // Each callback holds its own reference to the game, which therefore lives as long as any of
    // them does.
    w->Draw = [app](wm::Canvas& c) { app->frame(c); };
    // The last save is waited for: a closing application process may not outlive it.
    w->OnClose = [app] {
        app->save(true);
        app->waitSaves();
    };
    w->OnKey = [app](const input::Event& e) { app->key(e); };
    w->OnClick = [app](int x, int y) { app->click(x, y); };
    return w;
}

}  // namespace internal

std::unique_ptr<wm::Window> NewCraftWin() {
    auto app = std::make_shared<internal::craftApp>();
    app->start();
    return internal::craftWindow(std::move(app));
}

}  // namespace zelko::virividi
