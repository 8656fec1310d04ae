// Random samples and the host's answers for them.
#ifndef ZKHOST_VALIDATE_RANDOM_SAMPLES_H
#define ZKHOST_VALIDATE_RANDOM_SAMPLES_H

#include <string>
#include <vector>

#include "random.h"
#include "zk/host.h"
#include "zkhost/sample.h"
#include "zkhost/scene.h"

namespace zkhost::validate {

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
