/*
 * Answers a shader's light and ray queries from scripts and records the calls. The ShadeSample
 * carries its owner in `hostContext`, which the two callbacks cast back to reach the scripts and
 * the call list. An empty light script falls back to the current host's lights, with no shadowing.
 */
#include "support/sample.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "support/host.h"

namespace support {

namespace {

int illuminateImpl(void *context, ItemId light, const double position[3], double direction[3],
                   double color[3]) {
    Sample *s = static_cast<Sample *>(context);
    Sample::Call call{"illuminate", light, {}, {}};
    for (int i = 0; i < 3; ++i) call.position[i] = position[i];
    // Counted before the call is recorded, so the first call gets index 0.
    size_t n = static_cast<size_t>(s->count("illuminate"));
    s->calls.push_back(call);
    if (s->illuminate.empty()) {
        const Light *l = current().find(light);
        if (!l) return 0;
        double d[3];
        // A distant light's direction is used as it stands; for another type it runs from the
        // light to the point and is normalised below.
        for (int i = 0; i < 3; ++i)
            d[i] = l->type == ZK_LIGHT_DISTANT ? l->forward[i] : position[i] - l->position[i];
        double len = sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int i = 0; i < 3; ++i) {
            direction[i] = l->type == ZK_LIGHT_DISTANT ? d[i] : d[i] / len;
            color[i] = l->color[i];
        }
        return 1;
    }
    // With two entries the third call has n = 2, and min picks index 1 again.
    const Illumination &a = s->illuminate[std::min(n, s->illuminate.size() - 1)];
    for (int i = 0; i < 3; ++i) {
        direction[i] = a.direction[i];
        color[i] = a.color[i];
    }
    return a.result;
}

double rayCastImpl(void *context, const double position[3], const double direction[3]) {
    Sample *s = static_cast<Sample *>(context);
    Sample::Call call{"rayCast", 0, {}, {}};
    for (int i = 0; i < 3; ++i) {
        call.position[i] = position[i];
        call.direction[i] = direction[i];
    }
    size_t n = static_cast<size_t>(s->count("rayCast"));
    s->calls.push_back(call);
    if (s->rayCast.empty()) return -1.0;
    return s->rayCast[std::min(n, s->rayCast.size() - 1)];
}

}  // namespace

Sample::Sample() {
    memset(&s, 0, sizeof s);
    s.hostContext = this;
    s.illuminate = illuminateImpl;
    s.rayCast = rayCastImpl;
}

// Sets the context again because a copied Sample still holds the address of its source.
ShadeSample *Sample::get() {
    s.hostContext = this;
    return &s;
}

int Sample::count(const std::string &op) const {
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [&](const Call &c) { return c.op == op; }));
}

}  // namespace support
