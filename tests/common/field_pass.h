// One displacement pass of a Field instance over an object of the stand-in host.
#ifndef ZK_TESTS_FIELD_PASS_H
#define ZK_TESTS_FIELD_PASS_H

#include "effect_host.h"
#include "field.h"

inline void fieldPass(testhost::EffectHost &host, void *field, ItemId id) {
    zk::fieldBeginPass(field, id);
    for (DisplaceSample &s : testhost::displaceSamples(host.object(id)))
        zk::fieldEvaluate(field, &s);
}

#endif
