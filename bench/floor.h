// The yardsticks the benchmarks hold our work against: one Embree ray cast
// on a 100k-triangle mesh, a streaming pass over a mesh's points and
// polygon indices, and the latency and throughput of the operations that
// bound the shaders (sqrtsd, divsd, asin), from which each shader's chain
// floor follows.
#ifndef ZK_BENCH_FLOOR_H
#define ZK_BENCH_FLOOR_H

#include <embree3/rtcore.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "zkhost/geom/mesh.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Nearest-hit queries (rtcIntersect1) on a sphere of about 100k triangles,
// seen by a camera at distance 3.2, each ray aimed at a random point of the
// sphere's outline so that nearly all of them hit; cast in shuffled order so
// that no ray finds the previous one's nodes in the cache by design.
class RayFloor {
  public:
    static constexpr int kRays = 4096;

    RayFloor() {
        device_ = rtcNewDevice("threads=1");
        scene_ = rtcNewScene(device_);
        zkhost::geom::Mesh sphere = zkhost::geom::makeSphere(318);
        zkhost::geom::Triangulation t = zkhost::geom::triangulate(sphere.points, sphere.polygons);
        triangles_ = t.polygonOf.size();
        RTCGeometry g = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto *vb = static_cast<float *>(
            rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                    3 * sizeof(float), sphere.points.size()));
        auto *ib = static_cast<unsigned *>(rtcSetNewGeometryBuffer(
            g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), triangles_));
        for (size_t k = 0; k < sphere.points.size(); ++k) {
            vb[3 * k] = static_cast<float>(sphere.points[k].x);
            vb[3 * k + 1] = static_cast<float>(sphere.points[k].y);
            vb[3 * k + 2] = static_cast<float>(sphere.points[k].z);
        }
        for (size_t k = 0; k < t.triangles.size(); ++k)
            ib[k] = static_cast<unsigned>(t.triangles[k]);
        rtcCommitGeometry(g);
        rtcAttachGeometry(scene_, g);
        rtcReleaseGeometry(g);
        rtcCommitScene(scene_);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(-0.95f, 0.95f);
        while (rays_.size() < kRays) {
            float x = unit(random), y = unit(random);
            if (x * x + y * y > 0.95f * 0.95f) continue;
            float d[3] = {x, y, -3.2f};
            float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            rays_.push_back({d[0] / l, d[1] / l, d[2] / l});
        }
    }
    ~RayFloor() {
        rtcReleaseScene(scene_);
        rtcReleaseDevice(device_);
    }
    RayFloor(const RayFloor &) = delete;
    RayFloor &operator=(const RayFloor &) = delete;

    size_t triangles() const { return triangles_; }

    // Casts every ray once; returns seconds per ray.  hits counts the hits.
    double cast(int &hits) const {
        RTCIntersectContext context;
        hits = 0;
        auto t0 = Clock::now();
        for (const Dir &d : rays_) {
            rtcInitIntersectContext(&context);
            RTCRayHit rh;
            rh.ray.org_x = 0;
            rh.ray.org_y = 0;
            rh.ray.org_z = 3.2f;
            rh.ray.dir_x = d.x;
            rh.ray.dir_y = d.y;
            rh.ray.dir_z = d.z;
            rh.ray.tnear = 0;
            rh.ray.tfar = 1e30f;
            rh.ray.time = 0;
            rh.ray.mask = 0xFFFFFFFFu;
            rh.ray.id = 0;
            rh.ray.flags = 0;
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene_, &context, &rh);
            hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
        }
        return seconds(t0, Clock::now()) / static_cast<double>(rays_.size());
    }

  private:
    struct Dir {
        float x, y, z;
    };
    RTCDevice device_;
    RTCScene scene_;
    size_t triangles_ = 0;
    std::vector<Dir> rays_;
};

// The least a per-point analysis of a mesh can cost: one pass that reads
// every polygon index and every rest and deformed point once and writes one
// double per point.
class StreamFloor {
  public:
    StreamFloor(const std::vector<double> &rest, const std::vector<double> &deformed,
                const std::vector<uint16_t> &indices)
        : rest_(rest), deformed_(deformed), indices_(indices), out_(rest.size() / 3) {}

    // Seconds for one pass.
    double pass() {
        auto t0 = Clock::now();
        uint32_t sum = 0;
        for (uint16_t i : indices_) sum += i;
        size_t n = out_.size();
        for (size_t i = 0; i < n; ++i)
            out_[i] = rest_[3 * i] * deformed_[3 * i] + rest_[3 * i + 1] * deformed_[3 * i + 1] +
                      rest_[3 * i + 2] * deformed_[3 * i + 2] + sum;
        double t = seconds(t0, Clock::now());
        sink_ = out_[n / 2];
        return t;
    }
    double sink() const { return sink_; }

  private:
    const std::vector<double> &rest_, &deformed_;
    const std::vector<uint16_t> &indices_;
    std::vector<double> out_;
    volatile double sink_ = 0;
};

// Nanoseconds per operation of sqrtsd, divsd and asin: `latency` in a
// chain where each waits for the one before, `throughput` for eight
// independent chains side by side.  asin is timed on arguments spread
// over [-1, 1] as the shaders give it; its chain carries the dependence
// through x - x, whose own cost is measured alone and taken off.
struct Operations {
    double sqrtLatency = 0, sqrtThroughput = 0;
    double divLatency = 0, divThroughput = 0;
    double asinLatency = 0, asinThroughput = 0;
};

namespace detail {

constexpr int kOps = 1 << 16;

inline double sqrtChain(int n) {
    double x = 1.5;
    for (int i = 0; i < n; ++i) asm volatile("sqrtsd %0, %0" : "+x"(x));
    return x;
}
inline double sqrtStreams(int n) {
    double x[8] = {1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5};
    for (int i = 0; i < n; i += 8)
        asm volatile(
            "sqrtsd %0, %0\n sqrtsd %1, %1\n sqrtsd %2, %2\n sqrtsd %3, %3\n"
            "sqrtsd %4, %4\n sqrtsd %5, %5\n sqrtsd %6, %6\n sqrtsd %7, %7"
            : "+x"(x[0]), "+x"(x[1]), "+x"(x[2]), "+x"(x[3]), "+x"(x[4]), "+x"(x[5]), "+x"(x[6]),
              "+x"(x[7]));
    return x[0] + x[7];
}
inline double divChain(int n) {
    double x = 1.5;
    const double y = 1.0000001;
    for (int i = 0; i < n; ++i) asm volatile("divsd %1, %0" : "+x"(x) : "x"(y));
    return x;
}
inline double divStreams(int n) {
    double x[8] = {1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5};
    const double y = 1.0000001;
    for (int i = 0; i < n; i += 8)
        asm volatile(
            "divsd %8, %0\n divsd %8, %1\n divsd %8, %2\n divsd %8, %3\n"
            "divsd %8, %4\n divsd %8, %5\n divsd %8, %6\n divsd %8, %7"
            : "+x"(x[0]), "+x"(x[1]), "+x"(x[2]), "+x"(x[3]), "+x"(x[4]), "+x"(x[5]), "+x"(x[6]),
              "+x"(x[7])
            : "x"(y));
    return x[0] + x[7];
}

}  // namespace detail

inline Operations measureOperations() {
    using namespace detail;
    static std::vector<double> arguments;
    if (arguments.empty()) {
        std::mt19937 random(5);
        std::uniform_real_distribution<double> unit(-1, 1);
        for (int i = 0; i < 1024; ++i) arguments.push_back(unit(random));
    }
    volatile double sink = 0;
    auto perOp = [](auto &&work) {
        // The least of a few runs: the machine is shared.
        double best = 1e30;
        for (int run = 0; run < 7; ++run) {
            auto t0 = Clock::now();
            work();
            best = std::min(best, seconds(t0, Clock::now()));
        }
        return best / kOps * 1e9;
    };
    Operations o;
    o.sqrtLatency = perOp([&] { sink = sqrtChain(kOps); });
    o.sqrtThroughput = perOp([&] { sink = sqrtStreams(kOps); });
    o.divLatency = perOp([&] { sink = divChain(kOps); });
    o.divThroughput = perOp([&] { sink = divStreams(kOps); });
    const double *a = arguments.data();
    auto carried = [&](bool withAsin) {
        double x = 0;
        for (int i = 0; i < kOps; ++i) {
            const double v = a[i & 1023] + (x - x);
            x = withAsin ? std::asin(v) : v;
            asm volatile("" : "+x"(x));
        }
        sink = x;
    };
    const double carry = perOp([&] { carried(false); });
    o.asinLatency = perOp([&] { carried(true); }) - carry;
    o.asinThroughput = perOp([&] {
        double s = 0;
        for (int i = 0; i < kOps; ++i) s += std::asin(a[i & 1023]);
        sink = s;
    });
    (void)sink;
    return o;
}

// What a computation must do at least, counted from its code: the roots,
// divisions and asin calls on its longest dependency chain, and all of
// them (an instruction that works on two lanes counts once, as it
// occupies the unit once).  Roots and divisions share one unit.
struct Chain {
    double chainRoots, chainDivisions, chainAsins;
    double roots, divisions, asins;

    // The floor: the longer of the chain's latency and the time the
    // operations occupy their units.
    double floor(const Operations &o) const {
        const double latency =
            chainRoots * o.sqrtLatency + chainDivisions * o.divLatency + chainAsins * o.asinLatency;
        const double occupancy =
            roots * o.sqrtThroughput + divisions * o.divThroughput + asins * o.asinThroughput;
        return latency > occupancy ? latency : occupancy;
    }
};

}  // namespace bench

#endif
