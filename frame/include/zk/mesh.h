// Small vector routines shared by the Field displacement and the shaders
// that read its results.  No state, no allocation, no host calls.
#ifndef ZK_MESH_H
#define ZK_MESH_H

#include <math.h>
#include <stdint.h>

namespace zk {

struct Vector3 {
    double x, y, z;
};

// c = a x b, normalised; a squared length below 1e-8 (or NaN) is scaled
// by 1e10 instead.  Inline: the Field analysis calls it once per polygon.
inline void unitCross(const Vector3 &a, const Vector3 &b, Vector3 &c) {
    const double x = a.y * b.z - a.z * b.y;
    const double y = a.z * b.x - a.x * b.z;
    const double z = a.x * b.y - a.y * b.x;
    const double q = x * x + y * y + z * z;
    // The threshold is on the squared length; short or NaN products are
    // enlarged by a fixed factor instead of normalised.
    const double scale = q >= 1e-8 ? 1.0 / sqrt(q) : 1e10;
    c.x = x * scale;
    c.y = y * scale;
    c.z = z * scale;
}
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

// The distances between a polygon's corners, as pointSpacing gives them:
// edge[i] from corner i to corner i + 1, closing from the last corner to
// the first, diagonal from corner 0 to corner 2 (quads).
struct CornerSpacings {
    double edge[3];
    double closing;
    double diagonal;
};

// Whether a sample lies beyond a quad's diagonal v0-v2, on the side of
// corner v3: eA and eB lead from the sample to v0 and v2, and the
// polygon normal dotted with unitCross(eA, eB) is positive.  The first
// decides by the sign of the unscaled product wherever rounding cannot
// change it and otherwise computes the second, which it always equals.
bool beyondDiagonal(const Vector3 &eA, const Vector3 &eB, const float normal[3]);
bool beyondDiagonalByUnitCross(const Vector3 &eA, const Vector3 &eB, const float normal[3]);

// Expresses p as a weighted mix of three corners of a triangle or quad
// (vertex count 3 or 4).  normal is the polygon normal, used for quads.
// With `spacings` the corner distances are taken from there instead of
// computed.  Returns false, leaving `out` unspecified, when the weights
// are not finite (all sub-triangle areas zero, or non-finite inputs).
bool polygonWeights(const Vector3 *points, const uint16_t *vertices, int vertexCount,
                    const Vector3 &p, const float normal[3], PointWeights &out,
                    const CornerSpacings *spacings = nullptr);

}  // namespace zk

#endif
