// The validator's random inputs: numbers with their extremes, stored
// records in both encodings, scenes, samples and the host's answers.  One
// generator of our own (xoshiro256**) and exact arithmetic only, so a seed
// gives the same inputs on every platform and compiler.
#ifndef ZKHOST_VALIDATE_RANDOM_H
#define ZKHOST_VALIDATE_RANDOM_H

#include <stdint.h>

#include <string>
#include <vector>

#include "zk/host.h"
#include "zkhost/sample.h"
#include "zkhost/scene.h"
#include "zkhost/stream.h"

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

// A record to load: fully random, or one of `bases` (valid saves of the
// module) truncated or mutated.
State randomTextRecord(Rng &rng, int level, const std::vector<State> &bases);
State randomBinaryRecord(Rng &rng, int level, const std::vector<State> &bases);
// Short text for the report: the first lines or bytes.
std::string describeState(const State &state);

// Lights of every type with names of every kind; objects with grids, loose
// polygons (some degenerate, some with points out of range), deformed
// copies; a few non-finite coordinates.
Scene randomScene(Rng &rng, int level);
void randomMesh(Rng &rng, int level, Object &object);

// The host's answers to illuminate and rayCast for one sample, consumed in
// call order, the last one repeating.
struct HostAnswers {
    std::vector<IlluminateAnswer> illuminate;
    std::vector<double> rayCast;
};

// A sample on one of the scene's objects (or an id it does not know):
// ordinary, with a few extreme or non-finite fields, or wholly wild.
void randomSample(Rng &rng, const Scene &scene, ShadeSample &sample, HostAnswers &answers);
// An ordinary, finite sample (for checks that compare results).
void ordinarySample(Rng &rng, const Scene &scene, ShadeSample &sample, HostAnswers &answers);

}  // namespace zkhost::validate

#endif
