#include "zk/mesh.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "zk/lanes.h"

namespace zk {

namespace {

double lengthOf(double x, double y, double z) { return sqrt(x * x + y * y + z * z); }

// s (s - a) (s - b) (s - c) with s the half perimeter: the squared area.
inline double heronProduct(double a, double b, double c) {
    const double s = (a + b + c) * 0.5;
    return s * (s - a) * (s - b) * (s - c);
}

}  // namespace

double offsetToPoint(const Vector3 *points, int i, const Vector3 &p, Vector3 &d) {
    d.x = points[i].x - p.x;
    d.y = points[i].y - p.y;
    d.z = points[i].z - p.z;
    return lengthOf(d.x, d.y, d.z);
}

double distanceToPoint(const Vector3 *points, int i, const Vector3 &p) {
    return lengthOf(points[i].x - p.x, points[i].y - p.y, points[i].z - p.z);
}

double pointSpacing(const Vector3 *points, int i, int j) {
    return lengthOf(points[i].x - points[j].x, points[i].y - points[j].y,
                    points[i].z - points[j].z);
}

double heronArea(double a, double b, double c) {
    const double product = heronProduct(a, b, c);
    // A sample on an edge can make the product slightly negative by rounding;
    // that is a zero area, not a NaN.
    return product < 0.0 ? 0.0 : sqrt(product);
}

bool beyondDiagonalByUnitCross(const Vector3 &eA, const Vector3 &eB, const float normal[3]) {
    Vector3 k;
    unitCross(eA, eB, k);
    const double side = static_cast<double>(normal[0]) * k.x +
                        static_cast<double>(normal[1]) * k.y + static_cast<double>(normal[2]) * k.z;
    return side > 0.0;
}

bool beyondDiagonal(const Vector3 &eA, const Vector3 &eB, const float normal[3]) {
    // The cross product as unitCross forms it, before its scaling.
    const double x = eA.y * eB.z - eA.z * eB.y;
    const double y = eA.z * eB.x - eA.x * eB.z;
    const double z = eA.x * eB.y - eA.y * eB.x;
    const double q = x * x + y * y + z * z;
    // Where unitCross scales by 1 / sqrt(q), a positive factor of at least
    // 1e-150, the scaled dot product has the sign of the unscaled one
    // whenever that one clears the rounding of both (a few units in the
    // last place of the terms' magnitude, far below 1e-12 of it) and the
    // terms are large enough that no product underflows past it.
    if (q >= 1e-8 && q <= 1e300) {
        const double t0 = static_cast<double>(normal[0]) * x;
        const double t1 = static_cast<double>(normal[1]) * y;
        const double t2 = static_cast<double>(normal[2]) * z;
        const double d = t0 + t1 + t2;
        const double magnitude = fabs(t0) + fabs(t1) + fabs(t2);
        if (magnitude >= 1e-120 && magnitude <= 1e300 && fabs(d) > 1e-12 * magnitude)
            return d > 0.0;
    }
    return beyondDiagonalByUnitCross(eA, eB, normal);
}

namespace {

// The three corner weights from the sample's offsets to the corners A, B, C
// and their squared lengths' roots, and the corner spacings C-B, B-A, A-C.
// The roots and divisions go in pairs (each lane rounds as the scalar
// operation does).
bool weightsFromDistances(int a, int b, int c, double dA, double dB, double dC, double cb,
                          double ba, double ac, PointWeights &out) {
    const double pA = heronProduct(dC, dB, cb), pC = heronProduct(dB, dA, ba),
                 pB = heronProduct(dA, dC, ac);
    const Lanes rootsAC = root(lanes(pA < 0.0 ? 0.0 : pA, pC < 0.0 ? 0.0 : pC));
    const double wA = first(rootsAC), wC = second(rootsAC);
    const double wB = pB < 0.0 ? 0.0 : sqrt(pB);
    const double sum = wA + wC + wB;
    const Lanes shares = lanes(wA, wC) / lanes(sum, sum);
    out.index[0] = a;
    out.index[1] = c;
    out.index[2] = b;
    out.weight[0] = first(shares);
    out.weight[1] = second(shares);
    out.weight[2] = wB / sum;
    // Collinear corners give a zero sum; the caller then has no weights.
    for (double w : out.weight)
        if (!isfinite(w)) return false;
    return true;
}

inline double squaredLength(const Vector3 &v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

inline Vector3 offset(const Vector3 *points, int i, const Vector3 &p) {
    return Vector3{points[i].x - p.x, points[i].y - p.y, points[i].z - p.z};
}

// Either of two doubles by a mask of all ones (the first) or all zeros,
// bit for bit and without a branch: which half of a quad holds the sample
// follows no pattern a branch predictor could learn.
inline double pick(uint64_t mask, double ifSet, double ifClear) {
    uint64_t x, y;
    memcpy(&x, &ifSet, sizeof x);
    memcpy(&y, &ifClear, sizeof y);
    const uint64_t r = (x & mask) | (y & ~mask);
    double d;
    memcpy(&d, &r, sizeof d);
    return d;
}

// A quad whose corner spacings are known.  Both corners that may complete
// the triangle with the diagonal v0-v2 have their distance taken at once,
// beside the diagonal's, so that the side test runs alongside the roots
// instead of before one of them; the half it picks is then a selection.
bool quadWeightsWithSpacings(const Vector3 *points, const uint16_t *vertices, const Vector3 &p,
                             const float normal[3], const CornerSpacings &spacings,
                             PointWeights &out) {
    const int a = vertices[0], b = vertices[2];
    const Vector3 eA = offset(points, a, p), eB = offset(points, b, p);
    const Vector3 e1 = offset(points, vertices[1], p), e3 = offset(points, vertices[3], p);
    const Lanes dAB = root(lanes(squaredLength(eA), squaredLength(eB)));
    const Lanes d13 = root(lanes(squaredLength(e1), squaredLength(e3)));
    const uint64_t third = 0 - static_cast<uint64_t>(beyondDiagonal(eA, eB, normal));
    const int c = static_cast<int>((vertices[3] & third) | (vertices[1] & ~third));
    return weightsFromDistances(a, b, c, first(dAB), second(dAB),
                                pick(third, second(d13), first(d13)),
                                pick(third, spacings.edge[2], spacings.edge[1]), spacings.diagonal,
                                pick(third, spacings.closing, spacings.edge[0]), out);
}

}  // namespace

bool polygonWeights(const Vector3 *points, const uint16_t *vertices, int vertexCount,
                    const Vector3 &p, const float normal[3], PointWeights &out,
                    const CornerSpacings *spacings) {
    int a, b, c;
    if (vertexCount == 4 && spacings)
        return quadWeightsWithSpacings(points, vertices, p, normal, *spacings, out);
    // Corner distances C-B, B-A and A-C, known or computed below.
    double cb = 0.0, ba = 0.0, ac = 0.0;
    Vector3 eA, eB;
    if (vertexCount == 3) {
        a = vertices[2];
        b = vertices[1];
        c = vertices[0];
        if (spacings) cb = spacings->edge[0], ba = spacings->edge[1], ac = spacings->closing;
    } else if (vertexCount == 4) {
        a = vertices[0];
        b = vertices[2];
        c = vertices[1];
    } else {
        return false;
    }
    eA = offset(points, a, p);
    eB = offset(points, b, p);
    if (vertexCount == 4) {
        // The half of the quad on the sample's side of the diagonal v0-v2.
        if (beyondDiagonal(eA, eB, normal)) c = vertices[3];
    }
    if (!spacings) {
        cb = pointSpacing(points, c, b);
        ba = pointSpacing(points, b, a);
        ac = pointSpacing(points, a, c);
    }
    const Vector3 eC = offset(points, c, p);
    const Lanes dAB = root(lanes(squaredLength(eA), squaredLength(eB)));
    const double dC = sqrt(squaredLength(eC));
    return weightsFromDistances(a, b, c, first(dAB), second(dAB), dC, cb, ba, ac, out);
}

}  // namespace zk
