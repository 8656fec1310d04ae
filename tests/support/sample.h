// A shading sample with scripted host answers and a record of the calls made.
#ifndef ZK_TESTS_SUPPORT_SAMPLE_H
#define ZK_TESTS_SUPPORT_SAMPLE_H

#include <string>
#include <vector>

#include "zk/host.h"

namespace support {

struct Illumination {
    int result;
    double direction[3];
    double color[3];
};

struct Sample {
    ShadeSample s;
    // In call order, the last repeats.  No illumination scripted: the
    // current host's light reaches, travelling as the scene says.
    std::vector<Illumination> illuminate;
    std::vector<double> rayCast;  // likewise; none scripted: -1
    struct Call {
        std::string op;
        ItemId light;
        double position[3];
        double direction[3];
    };
    std::vector<Call> calls;
    Sample();
    ShadeSample *get();  // the record, its context pointing here
    int count(const std::string &op) const;
};

}  // namespace support

#endif
