#include <cmath>
#include <cstddef>

#include "zkhost/geom/mesh.h"

namespace zkhost::geom {

namespace {

struct Point2 {
    double x, y;
};

// Twice the signed area of a, b, c: positive when they turn counter-clockwise.
double turn(const Point2 &a, const Point2 &b, const Point2 &c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

bool samePlace(const Point2 &a, const Point2 &b) { return a.x == b.x && a.y == b.y; }

// Point-in-triangle tests a whole mesh may spend on ear clipping.  A
// crafted file can make ear clipping cubic in a polygon's size; past the
// budget the remaining concave polygons are fanned like convex ones, so a
// hostile model costs bounded time and is drawn wrongly rather than never.
constexpr long long kEarTestBudget = 200000000;

class Triangulator {
  public:
    explicit Triangulator(Triangulation &out) : out_(out) {}

    void add(const std::vector<Vec3> &points, const std::vector<int> &polygon, int index) {
        const size_t k = polygon.size();
        if (k < 3) return;
        if (k == 3 || !project(points, polygon) || isConvex() || budget_ <= 0) {
            fan(polygon, index);
            return;
        }
        clipEars(polygon, index);
    }

  private:
    // The polygon in the plane that its Newell normal's largest component
    // leaves out, oriented so that the polygon's own turning is positive.
    bool project(const std::vector<Vec3> &points, const std::vector<int> &polygon) {
        const size_t k = polygon.size();
        Vec3 n;
        for (size_t i = 0; i < k; ++i) {
            const Vec3 &a = points[static_cast<size_t>(polygon[i])];
            const Vec3 &b = points[static_cast<size_t>(polygon[(i + 1) % k])];
            n.x += (a.y - b.y) * (a.z + b.z);
            n.y += (a.z - b.z) * (a.x + b.x);
            n.z += (a.x - b.x) * (a.y + b.y);
        }
        const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
        if (!(ax > 0 || ay > 0 || az > 0)) return false;  // degenerate or non-finite
        const int drop = ax >= ay && ax >= az ? 0 : (ay >= az ? 1 : 2);
        const int u = (drop + 1) % 3, v = (drop + 2) % 3;
        const double flip = n[drop] < 0 ? -1.0 : 1.0;
        flat_.resize(k);
        for (size_t i = 0; i < k; ++i) {
            const Vec3 &p = points[static_cast<size_t>(polygon[i])];
            flat_[i] = {p[u], flip * p[v]};
        }
        return true;
    }

    bool isConvex() const {
        const size_t k = flat_.size();
        for (size_t i = 0; i < k; ++i)
            if (turn(flat_[(i + k - 1) % k], flat_[i], flat_[(i + 1) % k]) < 0) return false;
        return true;
    }

    void emit(const std::vector<int> &polygon, int index, size_t a, size_t b, size_t c) {
        for (size_t corner : {a, b, c}) {
            out_.triangles.push_back(polygon[corner]);
            out_.corners.push_back(static_cast<int>(corner));
        }
        out_.polygonOf.push_back(index);
    }

    void fan(const std::vector<int> &polygon, int index) {
        for (size_t i = 1; i + 1 < polygon.size(); ++i) emit(polygon, index, 0, i, i + 1);
    }

    double turnAt(size_t i) const { return turn(flat_[prev_[i]], flat_[i], flat_[next_[i]]); }

    // Corner b is an ear when it turns the polygon's way and no reflex or
    // flat corner of what is left lies in the triangle or on its edges.
    // Corners at the very place of the triangle's own (the two ends of a
    // slit) do not count: they are the same point of the outline.
    bool isEar(size_t b) {
        const size_t a = prev_[b], c = next_[b];
        if (!(turnAt(b) > 0)) return false;
        const Point2 &pa = flat_[a], &pb = flat_[b], &pc = flat_[c];
        for (size_t p = next_[c]; p != a; p = next_[p]) {
            --budget_;
            const Point2 &q = flat_[p];
            if (samePlace(q, pa) || samePlace(q, pb) || samePlace(q, pc)) continue;
            if (turnAt(p) > 0) continue;
            if (turn(pa, pb, q) >= 0 && turn(pb, pc, q) >= 0 && turn(pc, pa, q) >= 0) return false;
        }
        return true;
    }

    void unlink(size_t i) {
        next_[prev_[i]] = next_[i];
        prev_[next_[i]] = prev_[i];
    }

    void clipEars(const std::vector<int> &polygon, int index) {
        const size_t k = polygon.size();
        prev_.resize(k);
        next_.resize(k);
        for (size_t i = 0; i < k; ++i) {
            prev_[i] = (i + k - 1) % k;
            next_[i] = (i + 1) % k;
        }
        size_t left = k, at = 0, stalled = 0;
        while (left > 3) {
            if (budget_ <= 0) {
                // Out of budget: fan what is left from where we are.
                const size_t first = at;
                for (size_t b = next_[first]; next_[b] != first; b = next_[b])
                    emit(polygon, index, first, b, next_[b]);
                return;
            }
            if (isEar(at)) {
                emit(polygon, index, prev_[at], at, next_[at]);
                unlink(at);
                --left;
                at = next_[at];
                stalled = 0;
                continue;
            }
            at = next_[at];
            if (++stalled < left) continue;
            // A whole round without an ear: the outline has flat corners or
            // spikes (a corner where it turns straight back), which add no
            // area, or it crosses itself.  Drop a flat corner if there is
            // one; otherwise cut the next corner that turns the right way.
            size_t cut = at;
            bool flat = false;
            for (size_t i = 0; i < left; ++i, cut = next_[cut])
                if (turnAt(cut) == 0) {
                    flat = true;
                    break;
                }
            if (!flat) {
                cut = at;
                for (size_t i = 0; i < left && !(turnAt(cut) > 0); ++i) cut = next_[cut];
                emit(polygon, index, prev_[cut], cut, next_[cut]);
            }
            unlink(cut);
            --left;
            at = next_[cut];
            stalled = 0;
        }
        emit(polygon, index, prev_[at], at, next_[at]);
    }

    Triangulation &out_;
    std::vector<Point2> flat_;
    std::vector<size_t> prev_, next_;
    long long budget_ = kEarTestBudget;
};

}  // namespace

Triangulation triangulate(const std::vector<Vec3> &points,
                          const std::vector<std::vector<int>> &polygons) {
    Triangulation t;
    Triangulator cutter(t);
    for (size_t p = 0; p < polygons.size(); ++p)
        cutter.add(points, polygons[p], static_cast<int>(p));
    return t;
}

}  // namespace zkhost::geom
