#pragma once

// Fading coloured squares under gravity for games and demos: a fixed pool of slots searched
// linearly, so nothing is allocated after the system is made.

#include <array>
#include <cstdint>
#include <memory>

#include "graphics/draw/surface.h"

namespace zelko::draw {

struct Particle {
    double X = 0, Y = 0;    // position in pixels
    double VX = 0, VY = 0;  // velocity per second
    double Life = 0;        // seconds left
    double MaxLife = 0;     // seconds at emission
    uint8_t R = 0, G = 0, B = 0;
    int Size = 0;  // side in pixels; an even size draws one pixel more
    bool active = false;
};

class ParticleSystem {
  public:
    static constexpr int kPoolSize = 1000;

    explicit ParticleSystem(double gravity) : gravity_(gravity) {}

    // Stores a live copy in the lowest free slot; a full pool drops it.
    void Emit(const Particle& p);
    // Moves every live particle dt seconds on and frees those whose life runs out.
    void Update(double dt);
    int Active() const;
    // Each live particle in slot order, its alpha falling linearly with its life.
    void Draw(Surface& dst) const;

    const std::array<Particle, kPoolSize>& Pool() const { return pool_; }

  private:
    std::array<Particle, kPoolSize> pool_{};
    double gravity_ = 0;  // added to VY per second
};

inline std::unique_ptr<ParticleSystem> NewParticleSystem(double gravity) {
    return std::make_unique<ParticleSystem>(gravity);
}

}  // namespace zelko::draw
