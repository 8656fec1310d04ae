// Field geometry capture: one pass over an object's points, the buffers
// sized for it, and the lookup through which the shaders find the record.
#include <string.h>

#include "buffers.h"
#include "field.h"
#include "zk/alloc.h"
#include "zk/frame.h"

namespace zk {

uint32_t fieldGeneration = 0;

namespace {

template <typename T>
bool grow(T *&buffer, int32_t oldCount, int32_t count) {
    void *block;
    if (oldCount == 0 || !buffer) {
        block = allocateZeroed(static_cast<size_t>(count), sizeof(T));
    } else {
        block = reallocate(buffer, static_cast<size_t>(count) * sizeof(T));
    }
    if (!block) return false;
    buffer = static_cast<T *>(block);
    return true;
}

}  // namespace

bool reserveBuffers(FieldInstance &field) {
    const int32_t wanted[2] = {field.pointCount, field.polygonCount};
    const int32_t had[2] = {field.pointCapacity, field.polygonCapacity};
    bool ok = true;
    forEachBuffer(
        [&](BufferScope scope, auto *&buffer) {
            if (ok && had[scope] < wanted[scope]) ok = grow(buffer, had[scope], wanted[scope]);
        },
        field);
    if (ok) {
        if (had[kPerPoint] < wanted[kPerPoint]) field.pointCapacity = wanted[kPerPoint];
        if (had[kPerPolygon] < wanted[kPerPolygon]) field.polygonCapacity = wanted[kPerPolygon];
        return true;
    }
    // Some buffers may have grown and others not: drop them all, so the
    // instance holds no capture and the shaders find no record for it
    // until a later pass succeeds.
    dropCapture(field);
    return false;
}

void dropCapture(FieldInstance &field) {
    releaseCache(field);
    forEachBuffer(
        [](BufferScope, auto *&buffer) {
            release(buffer);
            buffer = nullptr;
        },
        field);
    field.pointCapacity = field.polygonCapacity = 0;
    field.pointCount = field.polygonCount = field.pointsReceived = 0;
    field.meshHandle = nullptr;
    fieldChanged();
}

int fieldBeginPass(void *instance, ItemId object) {
    FieldInstance *field = static_cast<FieldInstance *>(instance);
    if (!field) return 0;
    fieldChanged();
    field->objectId = object;
    field->pointsReceived = 0;
    const ObjectInfo *info = static_cast<const ObjectInfo *>(lookupGlobal(ZK_GLOBAL_OBJECT_INFO));
    if (!info || !info->pointCount || !info->polygonCount) {
        // Without the counts no point can be placed: the pass is ignored.
        field->pointCount = field->polygonCount = 0;
        return 0;
    }
    int points = info->pointCount(object), polygons = info->polygonCount(object);
    field->pointCount = points > 0 ? points : 0;
    field->polygonCount = polygons > 0 ? polygons : 0;
    reserveBuffers(*field);
    return 0;
}

void fieldEvaluate(void *instance, DisplaceSample *sample) {
    FieldInstance *field = static_cast<FieldInstance *>(instance);
    if (!field || !sample) return;
    int32_t i = field->pointsReceived;
    if (i >= field->pointCount || i >= field->pointCapacity) return;
    const Vector3 rest{sample->objectPosition[0], sample->objectPosition[1],
                       sample->objectPosition[2]};
    // The cache holds only while every rest position is the analysed one.
    if (field->cache && !field->cache->restChanged &&
        memcmp(&field->restPositions[i], &rest, sizeof rest) != 0) {
        field->cache->restChanged = true;
        fieldChanged();
    }
    field->restPositions[i] = rest;
    field->deformedPositions[i] = Vector3{sample->deformedPosition[0], sample->deformedPosition[1],
                                          sample->deformedPosition[2]};
    field->pointsReceived = i + 1;
    if (field->pointsReceived == field->pointCount) computeDeformation(*field);
}

const FieldInstance *findFieldInstance(ItemId object) {
    for (const FieldInstance *field = fieldInstances; field; field = field->next) {
        if (field->objectId == object) return field->meshHandle ? field : nullptr;
    }
    return nullptr;
}

void linkField(FieldLink &link) {
    const FieldInstance *head = fieldInstances;
    link.field = head && head->meshHandle && cacheCurrent(*head) ? head : nullptr;
    link.generation = fieldGeneration;
}

}  // namespace zk
