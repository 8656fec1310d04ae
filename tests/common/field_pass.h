// One displacement pass of a Field instance over an object of the stand-in host.
#ifndef ORVEL_TEST_FIELD_PASS_H
#define ORVEL_TEST_FIELD_PASS_H

#include "field.h"
#include "support/host.h"

inline void fieldPass(support::Host &host, void *field, ItemId id) {
    zk::fieldBeginPass(field, id);
    for (DisplaceSample &s : host.displaceSamples(id)) zk::fieldEvaluate(field, &s);
}

#endif
