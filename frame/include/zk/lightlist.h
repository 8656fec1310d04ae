// The scene light list: a snapshot of the scene's lights that a shader's
// "Light" popup shows and whose item ids the shader queries.
#ifndef ZK_LIGHTLIST_H
#define ZK_LIGHTLIST_H

#include <stdint.h>

#include "zk/host.h"

namespace zk {

struct LightList {
    int32_t count;
    const char **names;  // count + 3 entries, null after the last name
    char *pool;          // names packed with their terminators
    ItemId *ids;         // count + 3 entries, first count set
};

// Every instance record of a shader with a light popup starts like this.
struct LightChoice {
    LightList lights;
    int32_t lightIndex;
};

// Rebuilds the snapshot of `instance` (a record that starts with a
// LightChoice).  1 when rebuilt, 0 when the host globals are missing (the
// snapshot then stays as it was).  An allocation failure leaves no tables
// and count 0, and returns 0.
int buildLightList(void *instance);
int buildLightList(LightList &lights);

// Frees the three tables (ids, names, pool), leaving an empty list.
void freeLightList(LightList &lights);

// The chosen light's id, or 0 when lightIndex names no light of the snapshot.
ItemId chosenLight(const LightList &lights, int32_t lightIndex);

}  // namespace zk

#endif
