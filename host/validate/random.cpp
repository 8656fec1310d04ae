// Numbers: the generator, seeds of their own, and reals and integers
// with their extremes.
#include "random.h"

#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <limits>

namespace zkhost::validate {
namespace {

// Turns one 64-bit seed into a repeatable stream of numbers and shapes it into integers, reals and
// vectors. The constructor spreads the seed over the four state words, next() advances them, and
// the other draws are built on next(), so adding, dropping or reordering a draw changes what
// follows for the same seed. specialReal supplies the extremes that anyReal, and through it
// anyVector, mixes in.
uint64_t splitmix(uint64_t &state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

}  // namespace

Rng::Rng(uint64_t seed) {
    uint64_t state = seed;
    // The mixing step is one-to-one and sees a different state each time, so the four words differ
    // and cannot all be zero, a state next() would never leave.
    for (uint64_t &word : s_) word = splitmix(state);
}

uint64_t Rng::next() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

uint32_t Rng::below(uint32_t n) {
    if (n == 0) return 0;
    // Scales the top 32 bits by n and keeps the high half of the product: with n = 10, a top word
    // of 0x80000000 gives 5.
    return static_cast<uint32_t>((next() >> 32) * n >> 32);
}

int Rng::between(int low, int high) {
    if (high <= low) return low;
    return low + static_cast<int>(below(static_cast<uint32_t>(high - low + 1)));
}

double Rng::unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

double Rng::range(double low, double high) { return low + (high - low) * unit(); }

bool Rng::chance(double p) { return unit() < p; }

uint64_t deriveSeed(uint64_t seed, const std::vector<std::string> &labels) {
    uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a over the labels
    for (const std::string &label : labels) {
        for (unsigned char c : label) hash = (hash ^ c) * 0x100000001B3ull;
        // Closes each label, so {"ab", "c"} and {"a", "bc"} feed different bytes to the hash.
        hash = (hash ^ 0xFF) * 0x100000001B3ull;
    }
    uint64_t state = seed ^ hash;
    return splitmix(state);
}

double moderateReal(Rng &rng) { return rng.range(-2, 2); }

double specialReal(Rng &rng) {
    static const double values[] = {
        0.0,           -0.0,   1.0,     -1.0, 0.5,   1e-300, 5e-324,  1e-40,    1e30,
        -1e30,         3.4e38, FLT_MAX, 1e39, 1e300, -1e300, DBL_MAX, -DBL_MAX, 2147483648.0,
        -2147483649.0, 100.0,  255.0,   kNaN, -kNaN, kInf,   -kInf};
    return values[rng.below(sizeof values / sizeof values[0])];
}

double anyReal(Rng &rng) {
    switch (rng.below(10)) {
        case 0:
        case 1:
            return specialReal(rng);
        case 2:
            return rng.range(-1000, 1000);
        case 3:
            return static_cast<double>(rng.between(-3, 300));
        default:
            return moderateReal(rng);
    }
}

int32_t anyInt(Rng &rng) {
    static const int32_t values[] = {0, 1, 2, 3, -1, INT32_MAX, INT32_MIN, 100, 100000, 100001};
    switch (rng.below(3)) {
        case 0:
            return values[rng.below(sizeof values / sizeof values[0])];
        case 1:
            return rng.between(-5, 20);
        default:
            return static_cast<int32_t>(static_cast<uint32_t>(rng.next()));
    }
}

Vec3 unitVector(Rng &rng) {
    for (;;) {
        Vec3 v{rng.range(-1, 1), rng.range(-1, 1), rng.range(-1, 1)};
        double length = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // Points outside the unit ball are drawn again, since the cube's corners would favour the
        // diagonals; so are very short vectors, whose division would magnify rounding.
        if (length > 0.01 && length <= 1) return {v[0] / length, v[1] / length, v[2] / length};
    }
}

Vec3 anyVector(Rng &rng) { return {anyReal(rng), anyReal(rng), anyReal(rng)}; }

}  // namespace zkhost::validate
