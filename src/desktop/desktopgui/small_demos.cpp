// The drawing demo, the first example application, the clock, the widget demo and About.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "apps/product/product.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "core/buildinfo/buildinfo.h"
#include "core/kernel/kernel.h"
#include "desktop/desktopgui/small_apps.h"
#include "desktop/ui/ui.h"
#include "graphics/draw/surface.h"
#include "graphics/draw/text.h"
#include "graphics/draw/transform.h"
#include "platform/clock/clock.h"
#include "platform/localtime/localtime.h"

namespace zelko::desktopgui {

namespace {

constexpr draw::Color kWhite{255, 255, 255, 255};
constexpr draw::Color kDemoMuted{122, 154, 192, 255};
constexpr draw::Color kDemoBright{232, 238, 244, 255};

// The turning sprite: a rounded square with a plus sign.
draw::Surface demoSprite() {
    draw::Surface s(40, 40);
    s.RoundedRect(0, 0, 40, 40, 8, {255, 208, 64, 255});
    constexpr draw::Color ink{26, 26, 26, 255};
    for (int y = 4; y <= 35; y++)
        for (int x = 16; x <= 23; x++) s.Set(x, y, ink);
    for (int y = 16; y <= 23; y++)
        for (int x = 4; x <= 35; x++) s.Set(x, y, ink);
    return s;
}

void drawDemo(draw::Surface& s, double t) {
    const int w = s.W, h = s.H;
    s.GradientLinear(0, 0, w, h, {11, 24, 54, 255}, {26, 54, 92, 255});
    s.GradientRadial(w - 60, 40, 70, {255, 224, 128, 120}, {255, 224, 128, 0});
    s.FilledCircle(60, 80, 40, {79, 157, 255, 255});
    s.Circle(60, 80, 40, kWhite);
    s.Triangle(160, 40, 210, 130, 110, 130, {107, 255, 155, 255});
    s.RoundedRect(240, 40, 120, 80, 14, {255, 107, 107, 255});
    const draw::Surface sprite = demoSprite();
    const int spriteX = w / 2, spriteY = h / 2 - 20;  // the sprite's centre, whole pixels
    s.DrawTransformed(sprite, draw::Translate(spriteX, spriteY)
                                  .Mul(draw::Rotate(1.2 * t))
                                  .Mul(draw::Translate(-20, -20)));
    std::vector<draw::Point> star;
    for (int i = 0; i < 10; i++) {
        const double a = i * std::numbers::pi / 5 - std::numbers::pi / 2;
        const double r = i % 2 == 0 ? 30 : 14;
        star.push_back(
            {static_cast<int>(320 + r * std::cos(a)), static_cast<int>(220 + r * std::sin(a))});
    }
    s.Polygon(star, {255, 192, 64, 255});
    draw::DrawText(s, 12, 150, "bitmap 8x8", kDemoMuted, 1);
    draw::DrawText(s, 12, 162, "Zelko", kDemoBright, 4);
    if (draw::Font* f = draw::DefaultFont(32)) {
        draw::DrawText(s, 210, 150, "TrueType AA", kDemoMuted, 1);
        draw::DrawTTF(s, 210, 158, "Zelko", kDemoBright, f);
    }
    draw::DrawText(s, 12, h - 14, "gradient · AA circle · transform · star · text", kDemoMuted, 1);
}

// An integer Bresenham walk from (x0, y0) to (x1, y1), both ends included.
void line(wm::Canvas& c, int x0, int y0, int x1, int y1, framebuffer::Color col) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        c.Pixel(x0, y0, col);
        if (x0 == x1 && y0 == y1) return;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void drawClock(wm::Canvas& c, base::Time now) {
    const int w = c.W, h = c.H;
    c.Fill(0xff10141c);
    const int cx = w / 2, cy = (h - 18) / 2;
    const int r = std::min(cx, cy) - 10;
    for (int i = 0; i < 12; i++) {
        const clock::Point p = clock::HandEnd(i / 12.0, r);
        c.FillRect(static_cast<int>(cx + p.X) - 1, static_cast<int>(cy + p.Y) - 1, 3, 3,
                   0xff3a4a5e);
    }
    const clock::HandFractions f = clock::Hands(now);
    const struct {
        double fraction, length;
        framebuffer::Color color;
    } hands[] = {
        {f.Hour, 0.5 * r, 0xffffffff},
        {f.Minute, 0.78 * r, 0xffbfd6ff},
        {f.Second, 0.9 * r, 0xffff6b6b},
    };
    for (const auto& hand : hands) {
        const clock::Point p = clock::HandEnd(hand.fraction, hand.length);
        line(c, cx, cy, static_cast<int>(cx + p.X), static_cast<int>(cy + p.Y), hand.color);
    }
    c.FillRect(cx - 2, cy - 2, 4, 4, 0xffffffff);
    const base::CivilTime t = base::Civil(now);
    const std::string text = base::Sprintf("%02d:%02d:%02d", t.hour, t.minute, t.second);
    c.Text((w - 8 * static_cast<int>(text.size())) / 2, h - 14, text, 0xff9fd0ff, 1);
}

}  // namespace

std::unique_ptr<wm::Window> newShapes() {
    auto win = internal::newFrame(80, 60, 400, 320, "KivDraw demo");
    win->Animated = true;
    win->AnimHz = 55;
    struct shapesState {
        std::chrono::steady_clock::time_point born = std::chrono::steady_clock::now();
        draw::Surface surface;
    };
    auto st = std::make_shared<shapesState>();
    win->Draw = [st](wm::Canvas& c) {
        if (st->surface.W != c.W || st->surface.H != c.H) st->surface = draw::Surface(c.W, c.H);
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - st->born).count();
        drawDemo(st->surface, t);
        st->surface.Blit(c, 0, 0);
    };
    return win;
}

std::unique_ptr<wm::Window> newHello() {
    auto win = internal::newFrame(240, 170, 380, 220, "hello");
    win->Draw = [](wm::Canvas& c) {
        c.Fill(0xff141d2a);
        c.Text(24, 30, "Hello, Zelko!", 0xffe8eef4, 3);
        c.Text(24, 92, "first app: a func that", 0xff7a8a9a, 1);
        c.Text(24, 112, "returns a window.", 0xff7a8a9a, 1);
        c.Text(24, 150, "C++20, one static binary", 0xff4f9dff, 1);
    };
    return win;
}

namespace internal {

std::unique_ptr<wm::Window> newClock(std::function<base::Time()> now) {
    auto win = internal::newFrame(120, 80, 240, 260, "clock");
    win->Animated = true;
    win->AnimHz = 55;
    win->Draw = [now = std::move(now)](wm::Canvas& c) { drawClock(c, now()); };
    return win;
}

std::unique_ptr<wm::Window> newAbout(const std::string& osrelease) {
    auto win = internal::newFrame(140, 110, 360, 200, "about");
    std::string release;
    if (auto text = base::ReadFile(osrelease); text.ok())
        release = std::string(base::strconv::TrimSpace(*text));
    win->Draw = [release](wm::Canvas& c) {
        c.Fill(0xff121820);
        const product::Product p = product::Active();
        c.Text(14, 14, p.Name, 0xffffffff, 3);
        c.Text(14, 52, p.Tagline, 0xff4f9dff, 1);
        const std::string label = "ZelkoKernel (" + std::string(kernel::kCodename) + ")";
        c.Text(14, 70, release.empty() ? label : "Linux " + release + " · " + label, 0xff9ab0c0, 1);
        c.Text(14, 86, "kernel, services and desktop in one C++ program", 0xff5fb87a, 1);
        c.Text(14, 112, "kernel", 0xff8a98a8, 1);
        c.Text(80, 112, "Linux " + (release.empty() ? std::string("(unknown)") : release),
               0xff6a7a88, 1);
        c.Text(14, 128, "build", 0xff8a98a8, 1);
        c.Text(80, 128, buildinfo::Version(), 0xff6a7a88, 1);
        c.Text(14, 144, buildinfo::Full(), 0xff6a7a88, 1);
        c.Text(14, 160, buildinfo::Provenance(), 0xff6a7a88, 1);
    };
    return win;
}

}  // namespace internal

std::unique_ptr<wm::Window> newClock() {
    return internal::newClock(localtime::Now);
}

std::unique_ptr<wm::Window> newCounter() {
    auto column = ui::NewColumn();
    auto title = ui::NewLabel("counter — built with ui widgets", 1);
    title->Color = ui::DimColor;
    column->Add(std::move(title), 16);
    // The label lives in the column, which the window owns with the buttons.
    ui::Label* count = &column->Add(ui::NewLabel("0", 5), 80);
    auto n = std::make_shared<int>(0);
    auto row = ui::NewRow();
    row->Add(ui::NewButton("-", [n, count] { count->Text = std::to_string(--*n); }));
    row->Add(ui::NewButton("+", [n, count] { count->Text = std::to_string(++*n); }));
    column->Add(std::move(row), 48);
    return ui::Mount("counter", 150, 110, 240, 220, std::move(column));
}

std::unique_ptr<wm::Window> newAbout() {
    return internal::newAbout("/proc/sys/kernel/osrelease");
}

}  // namespace zelko::desktopgui
