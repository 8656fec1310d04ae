#include "zk/mesh.h"

#include <math.h>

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

bool polygonWeights(const Vector3 *points, const uint16_t *vertices, int vertexCount,
                    const Vector3 &p, const float normal[3], PointWeights &out,
                    const CornerSpacings *spacings) {
    int a, b, c;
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
    eA = Vector3{points[a].x - p.x, points[a].y - p.y, points[a].z - p.z};
    eB = Vector3{points[b].x - p.x, points[b].y - p.y, points[b].z - p.z};
    if (vertexCount == 4) {
        // The half of the quad on the sample's side of the diagonal v0-v2.
        const bool third = beyondDiagonal(eA, eB, normal);
        if (third) c = vertices[3];
        if (spacings) {
            cb = third ? spacings->edge[2] : spacings->edge[1];
            ba = spacings->diagonal;
            ac = third ? spacings->closing : spacings->edge[0];
        }
    }
    if (!spacings) {
        cb = pointSpacing(points, c, b);
        ba = pointSpacing(points, b, a);
        ac = pointSpacing(points, a, c);
    }
    const Vector3 eC{points[c].x - p.x, points[c].y - p.y, points[c].z - p.z};
    // The roots and divisions in pairs (each lane rounds as the scalar
    // operation does).
    const Lanes dAB = root(
        lanes(eA.x * eA.x + eA.y * eA.y + eA.z * eA.z, eB.x * eB.x + eB.y * eB.y + eB.z * eB.z));
    const double dA = first(dAB), dB = second(dAB);
    const double dC = sqrt(eC.x * eC.x + eC.y * eC.y + eC.z * eC.z);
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

}  // namespace zk
