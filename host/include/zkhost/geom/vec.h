// Small double-precision vectors and matrices of the scene's geometry,
// shared by the host's commands and the preview renderer.
#ifndef ZKHOST_GEOM_VEC_H
#define ZKHOST_GEOM_VEC_H

#include <cmath>

namespace zkhost::geom {

struct Vec3 {
    double x = 0, y = 0, z = 0;
    Vec3() = default;
    Vec3(double ax, double ay, double az) : x(ax), y(ay), z(az) {}
    // Indexes are not range checked: 0 is x, 1 is y, and every other value reads z.
    double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
    double &operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
};

inline Vec3 operator+(const Vec3 &a, const Vec3 &b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(const Vec3 &a, const Vec3 &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(const Vec3 &a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(const Vec3 &a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(double s, const Vec3 &a) { return a * s; }
// Component by component, so the result is a vector, unlike dot; (1, 2, 3) and (2, 2, 2) give (2,
// 4, 6).
inline Vec3 mul(const Vec3 &a, const Vec3 &b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline double dot(const Vec3 &a, const Vec3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Right-handed: x cross y is z, and swapping the operands negates the result.
inline Vec3 cross(const Vec3 &a, const Vec3 &b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(const Vec3 &a) { return std::sqrt(dot(a, a)); }
// Unit vector along a; the zero vector stays zero.
inline Vec3 normalize(const Vec3 &a) {
    double l = length(a);
    // The test keeps a zero length out of the division; (3, 0, 4) has length 5 and becomes (0.6,
    // 0, 0.8).
    return l > 0 ? a * (1.0 / l) : a;
}

// 3x3 matrix, m[row][col], acting on column vectors: y = M x.
struct Mat3 {
    // Starts as the identity, which inverse() and rotation() rely on for the entries they leave
    // alone.
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Vec3 operator*(const Vec3 &v) const {
        return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z,
                m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
                m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
    }
    // The right operand acts first: (A * B) * v equals A * (B * v), up to rounding.
    Mat3 operator*(const Mat3 &o) const {
        Mat3 r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r.m[i][j] = m[i][0] * o.m[0][j] + m[i][1] * o.m[1][j] + m[i][2] * o.m[2][j];
        return r;
    }
    // For a pure rotation this is also the inverse, without a division.
    Mat3 transposed() const {
        Mat3 r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) r.m[i][j] = m[j][i];
        return r;
    }
    // Expanded along the first row; negative when the matrix mirrors, zero when it flattens space.
    double determinant() const {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    }
    // Inverse; a singular matrix yields the identity (callers reject those first).
    Mat3 inverse() const {
        double d = determinant();
        Mat3 r;
        // Only an exact zero counts as singular; a nearly singular matrix goes on and gets very
        // large entries.
        if (d == 0) return r;
        double k = 1.0 / d;
        // Each entry is a cofactor of the transposed position over the determinant, so the indexes
        // run swapped and the signs are folded into the order of the products.
        r.m[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * k;
        r.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * k;
        r.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * k;
        r.m[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * k;
        r.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * k;
        r.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * k;
        r.m[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * k;
        r.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * k;
        r.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * k;
        return r;
    }
};

// Rotation about one axis (0 x, 1 y, 2 z) by an angle in radians.
inline Mat3 rotation(int axis, double angle) {
    Mat3 r;
    double c = std::cos(angle), s = std::sin(angle);
    // The two other axes in cyclic order, so a positive angle turns a toward b: for axis 2, a is x
    // and b is y, and a quarter turn takes (1, 0, 0) to (0, 1, 0). The row and column of axis
    // itself stay as in the identity.
    int a = (axis + 1) % 3, b = (axis + 2) % 3;
    r.m[a][a] = c;
    r.m[a][b] = -s;
    r.m[b][a] = s;
    r.m[b][b] = c;
    return r;
}

}  // namespace zkhost::geom

#endif
