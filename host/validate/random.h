// The validator's random inputs, the numbers they are made of: one
// generator of our own (xoshiro256**) and exact arithmetic only, so a seed
// gives the same inputs on every platform and compiler.  Records, scenes
// and samples are made from these (random_records.h, random_scenes.h,
// random_samples.h).
#ifndef ZKHOST_VALIDATE_RANDOM_H
#define ZKHOST_VALIDATE_RANDOM_H

#include <stdint.h>

#include <string>
#include <vector>

#include "zkhost/scene.h"

namespace zkhost::validate {

class Rng {
  public:
    explicit Rng(uint64_t seed);
    uint64_t next();
    uint32_t below(uint32_t n);      // [0, n); 0 when n is 0
    int between(int low, int high);  // inclusive
    double unit();                   // [0, 1)
    double range(double low, double high);
    bool chance(double p);
    template <typename T>
    const T &pick(const std::vector<T> &items) {
        return items[below(static_cast<uint32_t>(items.size()))];
    }

  private:
    uint64_t s_[4];
};

// A seed of its own for each (seed, labels...): a check's inputs do not
// depend on which other checks ran before it.
uint64_t deriveSeed(uint64_t seed, const std::vector<std::string> &labels);

double moderateReal(Rng &rng);  // [-2, 2]
double specialReal(Rng &rng);   // extremes, tiny values, NaN and the infinities
double anyReal(Rng &rng);       // mostly moderate, sometimes special
int32_t anyInt(Rng &rng);
Vec3 unitVector(Rng &rng);  // uniform on the sphere
Vec3 anyVector(Rng &rng);   // three anyReal

}  // namespace zkhost::validate

#endif
