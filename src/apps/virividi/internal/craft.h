#pragma once

// The game's model, shared by its sources and tests: the world and its block kinds, the
// player, bullets and particles, the save record, and the saver task.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "apps/kivsave/kivsave.h"
#include "base/json.h"
#include "base/sync.h"
#include "base/time.h"
#include "desktop/wm/window.h"
#include "graphics/draw/camera.h"
#include "graphics/draw/light.h"
#include "graphics/draw/particles.h"
#include "graphics/draw/surface.h"
#include "hid/input/input.h"
#include "hid/input/keys.h"

namespace zelko::virividi::internal {

inline constexpr int kWorldW = 256, kWorldH = 96;
inline constexpr int kTile = 12;  // pixels per block, the camera's zoom
inline constexpr int kScreenW = 820, kScreenH = 444;
inline constexpr int kBandH = 36;  // the status band under the world
inline constexpr double kPlayerW = 0.8, kPlayerH = 1.85;
inline constexpr int kHPMax = 20;
inline constexpr int kSlots = 5;
inline constexpr size_t kWorldBytes = size_t{kWorldW} * kWorldH;
inline constexpr std::string_view kSaveKey = "virividi/world";
inline constexpr std::string_view kSaveBucket = "games";
// A changed world is written at most this often.
inline constexpr std::chrono::nanoseconds kSaveEvery{2'000'000'000};
// How long the save bucket keeps replaced versions of the world.
inline constexpr base::Duration kHistoryKept = std::chrono::minutes(10);

// Key codes the game reads.
inline constexpr uint16_t kKey1 = 2, kKey5 = 6, kKeyG = 34, kKeySpace = 57;

// The block kinds, one byte each.
enum Block : uint8_t {
    Air = 0,
    Grass = 1,
    Dirt = 2,
    Stone = 3,
    Wood = 4,
    Leaves = 5,
    Tan = 6,
    Bedrock = 7,
    DarkOre = 8,
    LightOre = 9,
};

struct blockColors {
    draw::Color fill, shade;
};
// The fill and shade of a kind; transparent for air and for bytes that name no kind.
blockColors colorsOf(uint8_t kind);

// The surface row of column x, without any random draw, in 10..86.
int surfaceHeight(int x);

struct craftBullet {
    double x = 0, y = 0;    // blocks
    double vx = 0, vy = 0;  // blocks per second
    double life = 0;        // seconds
};

// The saved record: the world column after column (byte x·96 + y), as base64 in JSON.
struct craftSaveData {
    int64_t Version = 0;
    std::vector<uint8_t> World;
    double PX = 0, PY = 0;
    int64_t HP = 0;
    int64_t Sel = 0;
};
ZELKO_JSON_FIELDS(craftSaveData, (Version, "v"), (World, "world", base::json::Base64), (PX, "px"),
                  (PY, "py"), (HP, "hp"), (Sel, "sel"))

// The game's own random source: the same draws from the same seed on every machine.
class craftRand {
  public:
    explicit craftRand(uint64_t seed) : gen_(seed) {}
    // Uniform in 0..n − 1 (n ≥ 1).
    int draw(int n) { return static_cast<int>(gen_() % static_cast<uint64_t>(n)); }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(gen_() >> 11) * 0x1.0p-53; }

  private:
    std::mt19937_64 gen_;
};

using Clock = std::function<base::MonoTime()>;
using StoreMaker = std::function<base::Result<kivsave::Store>()>;

// The store of every save and load: the file-backed object store over the private save
// folder, bucket "games"; made afresh each time, so the folder rule is applied each time.
base::Result<kivsave::Store> craftStore();

// What the saver task reports of one save: empty on success, else the error text.
struct saveOutcome {
    std::string err;
    std::string trimErr;  // the history trim after a good save failed
};

// One save through a store from `store`: the record, then the history trim.
saveOutcome writeSave(const StoreMaker& store, const craftSaveData& data);

class craftApp {
  public:
    // The starting state, not yet loaded or generated: seed 42, full health, slot 0, the
    // saver task started. `now` is the game's clock; `store` makes the save store.
    explicit craftApp(Clock now = base::MonoNow, StoreMaker store = craftStore);
    // Waits for the saves already handed to the saver.
    ~craftApp();
    craftApp(const craftApp&) = delete;
    craftApp& operator=(const craftApp&) = delete;

    // What the window does before it is shown: load, else generate; then the clocks start.
    void start();

    void generate();
    void step(double dt);
    void fire(double dt);
    void stepBullets(double dt);
    void breakBlock(int x, int y, uint8_t kind);
    bool solid(int x, int y) const;
    bool solidRect(double x, double y, double w, double h) const;

    void frame(wm::Canvas& c);
    void key(const input::Event& e);
    void click(int x, int y);
    void render(wm::Canvas& c);
    void drawHUD(wm::Canvas& c, int w, int h);

    // Hands a save to the saver task when forced, or when the world changed and the last
    // save is two seconds old and none is in flight; takes in the outcomes of finished saves.
    void save(bool force);
    bool load();
    // Tests: waits until every save handed over has finished and its outcome is taken in.
    void waitSaves();

    uint8_t at(int x, int y) const { return world[static_cast<size_t>(x)][static_cast<size_t>(y)]; }
    void set(int x, int y, uint8_t k) { world[static_cast<size_t>(x)][static_cast<size_t>(y)] = k; }
    bool held(uint16_t code) const { return code < keys.size() && keys[code]; }

    // Column-major, so the array's bytes are the save record's world bytes.
    std::array<std::array<uint8_t, kWorldH>, kWorldW> world{};
    double px = 0, py = 0;
    double vx = 0, vy = 0;
    bool onGround = false;
    draw::Camera cam{0, 0, kTile, kScreenW, kScreenH};
    draw::Surface scene;
    draw::LightMap lights;
    draw::Surface band;  // the status band, made with the scene
    std::unique_ptr<draw::ParticleSystem> dust = draw::NewParticleSystem(120);
    std::array<bool, 768> keys{};
    base::MonoTime last{};
    int sel = 0;
    std::array<uint8_t, kSlots> inv{Dirt, Stone, Wood, Tan, Leaves};
    int hp = kHPMax, hpMax = kHPMax;
    craftRand rng{42};
    std::vector<craftBullet> bullets;
    int facing = 0;
    double fireIn = 0;
    bool worldDirty = false;
    base::MonoTime lastSave{};
    std::string saveMsg;
    int writes = 0;  // saves handed to the saver (tests)

  private:
    void emit(int x, int y, uint8_t kind, int n, int vxSpan, int vyBase, int vySpan, double life,
              double lifeSpan);
    craftSaveData snapshot() const;
    void take(const saveOutcome& o);

    Clock now_;
    StoreMaker store_;
    int inFlight_ = 0;
    // Saves to write, and what came of them; the saver task owns nothing else.
    std::shared_ptr<base::Chan<craftSaveData>> jobs_;
    std::shared_ptr<base::Chan<saveOutcome>> done_;
    base::Task saver_;
};

// The window over an app that has been started.
std::unique_ptr<wm::Window> craftWindow(std::shared_ptr<craftApp> app);

}  // namespace zelko::virividi::internal
