// The Field displacement's instance record: what the ORVEL and Deform
// shaders of the module read for an object, and what `zkhost field`
// reads through the pointer the module's create returned (read only).
// Layout only: the Field's functions and module-wide state are in
// field.h, which the host never includes.
#ifndef ZK_FIELDRECORD_H
#define ZK_FIELDRECORD_H

#include <stdint.h>

#include "zk/host.h"
#include "zk/mesh.h"

namespace zk {

struct FieldCache;

struct FieldInstance {
    ItemId objectId;
    MeshHandle meshHandle;  // 0 until an analysis has completed
    Vector3 brush;
    int32_t pointsReceived;
    int32_t pointCount;
    int32_t polygonCount;
    int32_t pointCapacity;
    int32_t polygonCapacity;
    double *pointStretch;
    Vector3 *restPositions;
    Vector3 *deformedPositions;
    Vector3 *pointBrush;
    Vector3 *pointNormal;
    int32_t *pointPolygonCount;
    Vector3 *polygonBrush;
    double *polygonBrushU;
    double *polygonBrushV;
    FieldInstance *next;
    // Module-private: what the last analysis keeps for the next one (null
    // until one has run).  Not part of what the host reads.
    FieldCache *cache;
};

}  // namespace zk

#endif
