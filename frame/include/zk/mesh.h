// Small vector routines shared by the Field displacement and the shaders
// that read its results.  No state, no allocation, no host calls.
#ifndef ZK_MESH_H
#define ZK_MESH_H

#include <stdint.h>

namespace zk {

struct Vector3 {
    double x, y, z;
};

// c = a x b, normalised; a squared length below 1e-8 (or NaN) is scaled
// by 1e10 instead.
void unitCross(const Vector3 &a, const Vector3 &b, Vector3 &c);
// d = points[i] - p; returns |d|.
double offsetToPoint(const Vector3 *points, int i, const Vector3 &p, Vector3 &d);
double distanceToPoint(const Vector3 *points, int i, const Vector3 &p);
double pointSpacing(const Vector3 *points, int i, int j);
// Heron's formula; a product that rounding makes slightly negative counts as 0.
double heronArea(double a, double b, double c);

struct PointWeights {
    int index[3];
    double weight[3];
};

// Expresses p as a weighted mix of three corners of a triangle or quad
// (vertex count 3 or 4).  normal is the polygon normal, used for quads.
// Returns false, leaving `out` unspecified, when the weights are not
// finite (all sub-triangle areas zero, or non-finite inputs).
bool polygonWeights(const Vector3 *points, const uint16_t *vertices, int vertexCount,
                    const Vector3 &p, const float normal[3], PointWeights &out);

}  // namespace zk

#endif
