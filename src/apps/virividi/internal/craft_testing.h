#pragma once

// Tests only: a game on a clock the test moves, saving into a temporary folder, over a world
// the test lays out.

#include <chrono>
#include <memory>
#include <string>

#include "apps/kivsave/kivsave.h"
#include "apps/kivsave/kivsave_testing.h"
#include "apps/virividi/internal/craft.h"
#include "base/time.h"
#include "hid/input/input.h"
#include "storage/objstore/store.h"

namespace zelko::virividi::internal::testing {

inline input::Event Press(uint16_t code) {
    return {input::kEvKey, code, 1};
}
inline input::Event Repeat(uint16_t code) {
    return {input::kEvKey, code, 2};
}
inline input::Event Release(uint16_t code) {
    return {input::kEvKey, code, 0};
}

// A clock that moves only when told.
struct FakeClock {
    base::MonoTime t = base::MonoTime() + std::chrono::hours(1);
    void advance(double seconds) {
        t += std::chrono::duration_cast<base::MonoTime::duration>(
            std::chrono::duration<double>(seconds));
    }
};

// The save store of a test: the file-backed store over `dir`, bucket "games".
inline StoreMaker StoreIn(std::string dir) {
    return [dir]() -> base::Result<kivsave::Store> {
        return kivsave::New(objstore::NewFS(dir), std::string(kSaveBucket));
    };
}

// A game on `clock` saving into `dir`, not yet started.
inline std::unique_ptr<craftApp> NewApp(FakeClock& clock, const std::string& dir) {
    return std::make_unique<craftApp>([&clock] { return clock.t; }, StoreIn(dir));
}

// Air everywhere, bedrock on the bottom row and a stone floor whose top is row `floor`; the
// player stands on the floor at column 10 and the camera looks at it.
inline void FlatWorld(craftApp& app, int floor = 50) {
    for (int x = 0; x < kWorldW; x++) {
        for (int y = 0; y < kWorldH; y++) {
            app.set(x, y, y == kWorldH - 1 ? Bedrock : y >= floor ? Stone : Air);
        }
    }
    app.px = 10.1;
    app.py = floor - kPlayerH;
    app.vx = app.vy = 0;
    app.onGround = true;
    app.cam.X = app.px + kPlayerW / 2;
    app.cam.Y = app.py + kPlayerH / 2;
}

}  // namespace zelko::virividi::internal::testing
