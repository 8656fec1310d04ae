// Random stored records, in both encodings.
#ifndef ZKHOST_VALIDATE_RANDOM_RECORDS_H
#define ZKHOST_VALIDATE_RANDOM_RECORDS_H

#include <string>
#include <vector>

#include "random.h"
#include "zkhost/stream.h"

namespace zkhost::validate {

// A record to load: fully random, or one of `bases` (valid saves of the
// module) truncated or mutated.
State randomTextRecord(Rng &rng, int level, const std::vector<State> &bases);
State randomBinaryRecord(Rng &rng, int level, const std::vector<State> &bases);
// Short text for the report: the first lines or bytes.
std::string describeState(const State &state);

}  // namespace zkhost::validate

#endif
