/*
 * Runs a fixed pool in which the active flag alone says whether a slot is in use: Emit claims a
 * slot, Update ages it and clears the flag, and Draw turns the remaining life into alpha without
 * changing the pool.
 */
#include "graphics/draw/particles.h"

#include <algorithm>

#include "graphics/draw/internal/pixel.h"

namespace zelko::draw {

void ParticleSystem::Emit(const Particle& p) {
    for (Particle& slot : pool_) {
        if (!slot.active) {
            slot = p;
            // Set after the copy, since the flag in p is false by default.
            slot.active = true;
            return;
        }
    }
}

void ParticleSystem::Update(double dt) {
    for (Particle& p : pool_) {
        if (!p.active) {
            continue;
        }
        // Velocity goes first: from rest, with gravity 10 and dt 0.5, VY becomes 5 and Y moves 2.5
        // in the same step.
        p.VY += gravity_ * dt;
        p.X += p.VX * dt;
        p.Y += p.VY * dt;
        p.Life -= dt;
        if (p.Life <= 0) {
            p.active = false;
        }
    }
}

int ParticleSystem::Active() const {
    return static_cast<int>(
        std::count_if(pool_.begin(), pool_.end(), [](const Particle& p) { return p.active; }));
}

void ParticleSystem::Draw(Surface& dst) const {
    for (const Particle& p : pool_) {
        if (!p.active) {
            continue;
        }
        const uint8_t alpha = internal::TruncByte(p.Life * 255 / p.MaxLife);
        const int px = internal::TruncInt(p.X), py = internal::TruncInt(p.Y);
        if (p.Size < 2) {
            dst.SetBlend(px, py, p.R, p.G, p.B, alpha);
            continue;
        }
        // The square's pixels are distinct, so one blended fill gives the same bytes as
        // blending them one by one.
        const int64_t s = p.Size / 2;
        // s is 64-bit, so px - s cannot overflow near the int limits.
        const internal::Clip r =
            internal::ClipRect(px - s, py - s, 2 * s + 1, 2 * s + 1, dst.W, dst.H);
        if (!r.Empty()) {
            dst.FillRectBlend(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0, Color{p.R, p.G, p.B, alpha});
        }
    }
}

}  // namespace zelko::draw
