/*
 * Checks the particle pool through its public calls: which slot an emission takes, how one update
 * changes velocity, position and life, and which pixels a draw touches. Slots are read back
 * through Pool(), so the tests depend on the lowest free slot being filled first.
 */
#include "graphics/draw/particles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graphics/draw/draw_testing.h"

namespace zelko::draw {
namespace {

using testing::Channel;
using Grid = std::vector<std::vector<int>>;

// The fractional position truncates to pixel (2, 1), the centre of the 5 × 3 surface used for
// drawing. The active flag stays false, so Emit has to set it.
Particle spark(double life, double maxLife, int size = 1) {
    Particle p;
    p.X = 2.9;
    p.Y = 1.2;
    p.Life = life;
    p.MaxLife = maxLife;
    p.R = p.G = p.B = 255;
    p.Size = size;
    return p;
}

TEST(ParticleSystem, EmitFillsTheLowestFreeSlot) {
    auto ps = NewParticleSystem(0);
    for (int i = 0; i < ParticleSystem::kPoolSize; ++i) {
        // Only slot 0 gets life 1; the update by 2 then ends it alone and leaves the others at 8.
        ps->Emit(spark(i == 0 ? 1 : 10, 10));
    }
    EXPECT_EQ(ps->Active(), ParticleSystem::kPoolSize);
    ps->Emit(spark(99, 99));  // full: dropped silently
    EXPECT_EQ(ps->Active(), ParticleSystem::kPoolSize);
    for (const Particle& p : ps->Pool()) {
        EXPECT_NE(p.Life, 99);
    }
    ps->Update(2);  // frees slot 0 only
    EXPECT_EQ(ps->Active(), ParticleSystem::kPoolSize - 1);
    EXPECT_FALSE(ps->Pool()[0].active);
    ps->Emit(spark(7, 7));
    EXPECT_TRUE(ps->Pool()[0].active);
    EXPECT_EQ(ps->Pool()[0].Life, 7);
}

TEST(ParticleSystem, UpdateMovesUnderGravity) {
    ParticleSystem ps(10);
    Particle p = spark(1, 1);
    p.X = 0, p.Y = 0, p.VX = 2, p.VY = 1;
    ps.Emit(p);
    ps.Update(0.5);
    const Particle& q = ps.Pool()[0];
    EXPECT_EQ(q.VY, 6);  // 1 + 10·0.5
    EXPECT_EQ(q.X, 1);
    EXPECT_EQ(q.Y, 3);  // with the new velocity
    EXPECT_EQ(q.Life, 0.5);
    EXPECT_TRUE(q.active);
    // A large step frees every particle whose life it exceeds, at once.
    ps.Emit(spark(2, 2));
    ps.Emit(spark(5, 5));
    // Lives 0.5, 2 and 5 drop to -2.5, -1 and 2, so only slot 2 survives.
    ps.Update(3);
    EXPECT_EQ(ps.Active(), 1);
    EXPECT_EQ(ps.Pool()[2].Life, 2);
}

TEST(ParticleSystem, Draw) {
    struct Case {
        double life;
        int size;
        Grid want;  // red channel over black
    };
    const Case cases[] = {
        {4, 1, {{0, 0, 0, 0, 0}, {0, 0, 255, 0, 0}, {0, 0, 0, 0, 0}}},  // full life: 255
        {2, 0, {{0, 0, 0, 0, 0}, {0, 0, 127, 0, 0}, {0, 0, 0, 0, 0}}},  // half: 127
        {4, 2, {{0, 255, 255, 255, 0}, {0, 255, 255, 255, 0}, {0, 255, 255, 255, 0}}},
        {4, 3, {{0, 255, 255, 255, 0}, {0, 255, 255, 255, 0}, {0, 255, 255, 255, 0}}},
        {4, 5, {{255, 255, 255, 255, 255}, {255, 255, 255, 255, 255}, {255, 255, 255, 255, 255}}},
    };
    // Size 5 reaches two pixels each way: columns 0 to 4, and rows -1 to 3 cut to 0 to 2.
    for (const Case& c : cases) {
        Surface s(5, 3);
        s.Fill({0, 0, 0, 255});
        ParticleSystem ps(0);
        ps.Emit(spark(c.life, 4, c.size));
        ps.Draw(s);
        EXPECT_EQ(Channel(s, 0), c.want) << c.life << " " << c.size;
    }
}

}  // namespace
}  // namespace zelko::draw
