// The Field's buffers, listed once: growing, copying and releasing them
// all walk this list, so a buffer added to the record is added here alone.
#ifndef ZK_FIELD_BUFFERS_H
#define ZK_FIELD_BUFFERS_H

#include "fieldrecord.h"

namespace zk {

enum BufferScope { kPerPoint, kPerPolygon };

// Calls visit(scope, buffer of each record...) for every buffer, in the
// order in which they grow.  With two records (a copy's destination and
// source) each call gets the same buffer of both.
template <typename Visit, typename... Records>
void forEachBuffer(Visit &&visit, Records &...records) {
    visit(kPerPoint, records.pointPolygonCount...);
    visit(kPerPoint, records.pointStretch...);
    visit(kPerPoint, records.restPositions...);
    visit(kPerPoint, records.deformedPositions...);
    visit(kPerPoint, records.pointBrush...);
    visit(kPerPoint, records.pointNormal...);
    visit(kPerPolygon, records.polygonBrushU...);
    visit(kPerPolygon, records.polygonBrushV...);
    visit(kPerPolygon, records.polygonBrush...);
}

// The elements a buffer of that scope holds.
inline int32_t capacityOf(const FieldInstance &field, BufferScope scope) {
    return scope == kPerPoint ? field.pointCapacity : field.polygonCapacity;
}

}  // namespace zk

#endif
