#include "zk/mesh.h"

#include <gtest/gtest.h>
#include <math.h>

#include <cfloat>
#include <cstring>
#include <random>

namespace {

using zk::Vector3;

// The default tolerance of 0 demands equal values. A NaN would fail it, so that case is tested
// with isnan.
void expectVector(const Vector3 &want, const Vector3 &got, double tolerance = 0.0) {
    EXPECT_NEAR(want.x, got.x, tolerance);
    EXPECT_NEAR(want.y, got.y, tolerance);
    EXPECT_NEAR(want.z, got.z, tolerance);
}

TEST(UnitCross, NormalisesOnlyAtOrAboveTheSquaredThreshold) {
    Vector3 c;
    zk::unitCross({1, 0, 0}, {0, 1, 0}, c);
    expectVector({0, 0, 1}, c);
    // The raw product is (0, -6, 0); swapping the operands would turn the sign around.
    zk::unitCross({2, 0, 0}, {0, 0, 3}, c);  // order matters: a x b
    expectVector({0, -1, 0}, c);
    zk::unitCross({1, 2, 3}, {2, 4, 6}, c);  // parallel
    expectVector({0, 0, 0}, c);
    // Here the squared length lies below the threshold of 1e-8, so the product is multiplied by
    // 1e10 instead of divided by its length.
    const double tiny = sqrt(1e-9);  // squared length 1e-9: enlarged, not normalised
    zk::unitCross({tiny, 0, 0}, {0, 1, 0}, c);
    expectVector({0, 0, tiny * 1e10}, c);
    zk::unitCross({1e-4, 0, 0}, {0, 1, 0}, c);  // squared length exactly at the threshold
    EXPECT_NEAR(1.0, c.z, 1e-12);
    zk::unitCross({NAN, 0, 0}, {0, 1, 0}, c);
    EXPECT_TRUE(isnan(c.z));
}

TEST(Distances, OffsetPointsFromTheSampleToTheMeshPoint) {
    const Vector3 points[] = {{0, 0, 0}, {1, 2, 2}};
    Vector3 d;
    // The offset is the mesh point minus the sample, and its length is sqrt(1 + 4 + 4) = 3.
    EXPECT_EQ(3.0, zk::offsetToPoint(points, 1, {0, 0, 0}, d));
    expectVector({1, 2, 2}, d);
    EXPECT_EQ(3.0, zk::offsetToPoint(points, 0, {1, 2, 2}, d));
    expectVector({-1, -2, -2}, d);
    EXPECT_EQ(3.0, zk::distanceToPoint(points, 1, {0, 0, 0}));
    EXPECT_EQ(3.0, zk::pointSpacing(points, 0, 1));
}

TEST(HeronArea, RightDegenerateAndRoundedBelowZero) {
    // Half the perimeter is 6, so the area is sqrt(6 * 3 * 2 * 1) = 6.
    EXPECT_EQ(6.0, zk::heronArea(3, 4, 5));
    EXPECT_EQ(0.0, zk::heronArea(1, 2, 3));
    // The sides are almost collinear and the product under the root comes out slightly negative;
    // the result must be 0, not NaN.
    EXPECT_EQ(0.0, zk::heronArea(0.1, 0.2, 0.30000000000000004));  // rounds below zero
}

struct Weights : testing::Test {
    // A unit square in the z = 0 plane, numbered counter-clockwise seen from the tip of the
    // normal.
    const Vector3 points[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const float up[3] = {0, 0, 1};
    zk::PointWeights w = {};
};

TEST_F(Weights, TriangleCornerAndCentroid) {
    const uint16_t tri[3] = {0, 1, 2};
    ASSERT_TRUE(zk::polygonWeights(points, tri, 3, {1, 1, 0}, up, w));
    // A = v[2], C = v[0], B = v[1], in that order.
    EXPECT_EQ(2, w.index[0]);
    EXPECT_EQ(0, w.index[1]);
    EXPECT_EQ(1, w.index[2]);
    // The sample lies on v[2], so the first slot gets the full weight.
    EXPECT_EQ(1.0, w.weight[0]);
    EXPECT_EQ(0.0, w.weight[1]);
    EXPECT_EQ(0.0, w.weight[2]);
    // This is the mean of the corners (0,0), (1,0) and (1,1), so the weights are equal.
    ASSERT_TRUE(zk::polygonWeights(points, tri, 3, {2.0 / 3, 1.0 / 3, 0}, up, w));
    for (double weight : w.weight) EXPECT_NEAR(1.0 / 3, weight, 1e-12);
}

TEST_F(Weights, QuadPicksTheHalfHoldingTheSample) {
    const uint16_t quad[4] = {0, 1, 2, 3};
    // Below the diagonal 0-2: v[1]; above it: v[3]; on it: v[1].
    struct {
        Vector3 p;
        // The diagonal is the line y = x, so y below x selects v[1] and y above x selects v[3].
        int corner;
    } cases[] = {{{0.75, 0.25, 0}, 1}, {{0.25, 0.75, 0}, 3}, {{0.5, 0.5, 0}, 1}};
    for (auto c : cases) {
        ASSERT_TRUE(zk::polygonWeights(points, quad, 4, c.p, up, w));
        EXPECT_EQ(0, w.index[0]);
        EXPECT_EQ(c.corner, w.index[1]);
        EXPECT_EQ(2, w.index[2]);
        EXPECT_NEAR(1.0, w.weight[0] + w.weight[1] + w.weight[2], 1e-12);
        // The weights reproduce the sample position.
        double x = 0, y = 0;
        for (int i = 0; i < 3; ++i) {
            x += w.weight[i] * points[w.index[i]].x;
            y += w.weight[i] * points[w.index[i]].y;
        }
        EXPECT_NEAR(c.p.x, x, 1e-9);
        EXPECT_NEAR(c.p.y, y, 1e-9);
    }
}

TEST_F(Weights, NoWeightsForCollinearCornersOrOtherCounts) {
    const Vector3 line[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const uint16_t tri[3] = {0, 1, 2};
    // Corners on one line enclose no area to divide by, so the call reports false.
    EXPECT_FALSE(zk::polygonWeights(line, tri, 3, {5, 0, 0}, up, w));
    // The square has four points only, so the fifth index repeats the first; the count alone must
    // cause the refusal.
    const uint16_t five[5] = {0, 1, 2, 3, 0};
    EXPECT_FALSE(zk::polygonWeights(points, five, 5, {0, 0, 0}, up, w));
}

// The quick side test must answer as the unit cross product does on every
// input: random quads, samples on and a few units in the last place off
// the diagonal, and lengths and normals at and past the thresholds where
// the cross product is not normalised, overflows, underflows or is NaN.
TEST(QuadSide, TheQuickTestAlwaysEqualsTheUnitCross) {
    std::mt19937_64 random(22);
    std::uniform_real_distribution<double> unit(-1, 1);
    auto scale = [&] {
        return std::ldexp(1.0, std::uniform_int_distribution<int>(-560, 520)(random));
    };
    const double edges[] = {0.0,     -0.0,     1e-4,     1e-4 * (1 + DBL_EPSILON),
                            1e-154,  1e150,    1e155,    DBL_MAX,
                            DBL_MIN, 4.9e-324, INFINITY, NAN};
    const float normals[][3] = {
        {0, 0, 1},       {0, 0, -1},       {0, 0, 0},   {1e-38f, 0, 0}, {1e-45f, 1e-45f, 1e-45f},
        {FLT_MAX, 0, 0}, {INFINITY, 0, 0}, {NAN, 0, 1}, {0.6f, 0.8f, 0}};
    long cases = 0, differ = 0;
    auto check = [&](const Vector3 &eA, const Vector3 &eB, const float n[3]) {
        ++cases;
        if (zk::beyondDiagonal(eA, eB, n) != zk::beyondDiagonalByUnitCross(eA, eB, n)) {
            ++differ;
            ADD_FAILURE() << "eA (" << eA.x << ", " << eA.y << ", " << eA.z << ") eB (" << eB.x
                          << ", " << eB.y << ", " << eB.z << ") n (" << n[0] << ", " << n[1] << ", "
                          << n[2] << ")";
        }
    };
    for (int i = 0; i < 200000 && differ < 10; ++i) {
        const double s = scale();
        Vector3 eA{unit(random) * s, unit(random) * s, unit(random) * s};
        Vector3 eB{unit(random) * s, unit(random) * s, unit(random) * s};
        float n[3] = {static_cast<float>(unit(random)), static_cast<float>(unit(random)),
                      static_cast<float>(unit(random))};
        switch (i % 4) {
            case 1: {  // the sample on the diagonal, then nudged off it
                const double t = unit(random);
                eB = Vector3{eA.x * t, eA.y * t, eA.z * t};
                eB.x = std::nextafter(eB.x, (i & 8) ? INFINITY : -INFINITY);
                break;
            }
            case 2:  // a normal nearly in the plane of the two offsets
                n[0] = static_cast<float>(eA.x / s), n[1] = static_cast<float>(eA.y / s),
                n[2] = static_cast<float>(eA.z / s);
                break;
            case 3:  // one component at an edge value
                (&eA.x)[i % 3] = edges[(i / 4) % (sizeof edges / sizeof edges[0])];
                std::memcpy(n, normals[(i / 7) % (sizeof normals / sizeof normals[0])], sizeof n);
                break;
        }
        check(eA, eB, n);
    }
    // Terms that cancel to a few units in the last place: with eA along x
    // the cross product is (0, -eB.z, eB.y) and the normal (0, 1, 1) sums
    // eB.y - eB.z, whose scaled and rounded form may lose the difference.
    for (int i = 0; i < 20000 && differ < 10; ++i) {
        const double s = scale() * (1 + unit(random));
        const double z = s * (1 + unit(random)), y = z + std::ldexp(z, -52) * (i % 9 - 4);
        const float n[3] = {0, 1, 1};
        check({1, 0, 0}, {unit(random) * s, y, z}, n);
        check({s, 0, 0}, {0, y, z}, n);
    }
    for (double a : edges)
        for (double b : edges)
            for (const auto &n : normals) {
                check({a, 1, 0}, {0, b, 1}, n);
                check({a, b, 0}, {b, 0, a}, n);
            }
    EXPECT_EQ(differ, 0) << "of " << cases;
}

// With the quad's corner spacings given, both candidate corners' distances
// are taken before the side test picks one; the weights must be those of
// computing everything after it, bit for bit, on random quads, on samples
// on and next to the diagonal, at corners, and on folded and degenerate
// quads.
TEST(QuadWeights, KnownSpacingsGiveTheComputedWeightsBitForBit) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(-1, 1);
    const uint16_t quad[4] = {0, 1, 2, 3};
    long differ = 0;
    auto check = [&](const Vector3(&q)[4], const Vector3 &p, const float n[3]) {
        zk::CornerSpacings known;
        for (int e = 0; e < 3; ++e) known.edge[e] = zk::pointSpacing(q, e, e + 1);
        known.closing = zk::pointSpacing(q, 3, 0);
        known.diagonal = zk::pointSpacing(q, 0, 2);
        zk::PointWeights computed = {}, given = {};
        const bool a = zk::polygonWeights(q, quad, 4, p, n, computed);
        const bool b = zk::polygonWeights(q, quad, 4, p, n, given, &known);
        const bool same =
            a == b &&
            (!a || (std::memcmp(computed.index, given.index, sizeof computed.index) == 0 &&
                    std::memcmp(computed.weight, given.weight, sizeof computed.weight) == 0));
        if (!same && ++differ <= 10)
            ADD_FAILURE() << "p (" << p.x << ", " << p.y << ", " << p.z << ") found " << a << " / "
                          << b;
    };
    for (int i = 0; i < 100000 && differ < 10; ++i) {
        const double s = std::ldexp(1.0, std::uniform_int_distribution<int>(-40, 40)(random));
        Vector3 q[4];
        for (Vector3 &v : q) v = {unit(random) * s, unit(random) * s, unit(random) * s * 0.1};
        float n[3] = {static_cast<float>(unit(random)), static_cast<float>(unit(random)), 1};
        Vector3 p{unit(random) * s, unit(random) * s, 0};
        switch (i % 5) {
            case 1: {  // on the diagonal, then a unit in the last place off it
                const double t = (unit(random) + 1) / 2;
                p = {q[0].x + (q[2].x - q[0].x) * t, q[0].y + (q[2].y - q[0].y) * t,
                     q[0].z + (q[2].z - q[0].z) * t};
                p.y = std::nextafter(p.y, (i & 8) ? INFINITY : -INFINITY);
                break;
            }
            case 2:  // at a corner
                p = q[i % 4];
                break;
            case 3:  // a degenerate quad: two corners in one place, or a line
                q[(i / 5) % 4] = q[(i / 5 + 1) % 4];
                if (i & 16) q[(i / 5 + 2) % 4] = q[(i / 5 + 3) % 4];
                break;
            case 4:  // a normal in the quad's plane, or none
                n[0] = n[1] = 0;
                n[2] = (i & 8) ? 0.0f : -1.0f;
                break;
        }
        check(q, p, n);
    }
    const Vector3 square[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const float up[3] = {0, 0, 1}, nanNormal[3] = {NAN, 0, 1};
    for (const Vector3 &p : {Vector3{0.5, 0.5, 0}, Vector3{NAN, 0, 0}, Vector3{INFINITY, 0, 0},
                             Vector3{1e300, 1e300, 0}, Vector3{2, -1, 0}})
        for (const float *n : {up, nanNormal}) check(square, p, n);
    EXPECT_EQ(0, differ);
}

}  // namespace
