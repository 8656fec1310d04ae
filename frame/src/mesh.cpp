/*
 * Measures distances between points and turns them into interpolation weights for a point on a
 * triangle or quad. polygonWeights picks three corners, then gets each corner's weight from the
 * area of the triangle that the point forms with the other two. Areas come from side lengths
 * alone, so corner spacings computed beforehand can replace three of the distance calculations.
 */
#include "zk/mesh.h"

#include <math.h>

namespace zk {

namespace {

double lengthOf(double x, double y, double z) { return sqrt(x * x + y * y + z * z); }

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

// Heron's formula from three side lengths: 3, 4 and 5 give s = 6, a product of 36 and an area of
// 6.
double heronArea(double a, double b, double c) {
    const double s = (a + b + c) * 0.5;
    const double product = s * (s - a) * (s - b) * (s - c);
    // A sample on an edge can make the product slightly negative by rounding;
    // that is a zero area, not a NaN.
    return product < 0.0 ? 0.0 : sqrt(product);
}

// Returns false for polygons without three or four corners, leaving out untouched, and for weights
// that are not finite, when out has already been written. The caller must therefore check the
// result before using out.
bool polygonWeights(const Vector3 *points, const uint16_t *vertices, int vertexCount,
                    const Vector3 &p, const float normal[3], PointWeights &out,
                    const CornerSpacings *spacings) {
    int a, b, c;
    double dA, dB;
    // Corner distances C-B, B-A and A-C, known or computed below.
    double cb = 0.0, ba = 0.0, ac = 0.0;
    if (vertexCount == 3) {
        a = vertices[2];
        b = vertices[1];
        c = vertices[0];
        dA = distanceToPoint(points, a, p);
        dB = distanceToPoint(points, b, p);
        // edge[i] joins corner i to corner i + 1, and closing joins the last corner to the first.
        if (spacings) cb = spacings->edge[0], ba = spacings->edge[1], ac = spacings->closing;
    } else if (vertexCount == 4) {
        a = vertices[0];
        b = vertices[2];
        c = vertices[1];
        Vector3 eA, eB, k;
        dA = offsetToPoint(points, a, p, eA);
        dB = offsetToPoint(points, b, p, eB);
        unitCross(eA, eB, k);
        const double side = static_cast<double>(normal[0]) * k.x +
                            static_cast<double>(normal[1]) * k.y +
                            static_cast<double>(normal[2]) * k.z;
        // The quad is split along the diagonal from corner 0 to corner 2. The sign against the
        // normal tells which side p lies on; a zero keeps corner 1.
        const bool third = side > 0.0;
        if (third) c = vertices[3];
        if (spacings) {
            cb = third ? spacings->edge[2] : spacings->edge[1];
            ba = spacings->diagonal;
            ac = third ? spacings->closing : spacings->edge[0];
        }
    } else {
        return false;
    }
    if (!spacings) {
        cb = pointSpacing(points, c, b);
        ba = pointSpacing(points, b, a);
        ac = pointSpacing(points, a, c);
    }
    const double dC = distanceToPoint(points, c, p);
    // Each area leaves out the corner it weighs: wA spans p, C and B.
    const double wA = heronArea(dC, dB, cb);
    const double wC = heronArea(dB, dA, ba);
    const double wB = heronArea(dA, dC, ac);
    const double sum = wA + wC + wB;
    out.index[0] = a;
    out.index[1] = c;
    out.index[2] = b;
    // Dividing by the sum makes the weights total 1: areas 1, 1 and 2 give 0.25, 0.25 and 0.5.
    out.weight[0] = wA / sum;
    out.weight[1] = wC / sum;
    out.weight[2] = wB / sum;
    // Collinear corners give a zero sum; the caller then has no weights.
    for (double w : out.weight)
        if (!isfinite(w)) return false;
    return true;
}

}  // namespace zk
