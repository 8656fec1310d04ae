// The yardsticks the benchmarks hold our work against: one Embree ray cast
// on a 100k-triangle mesh, and a streaming pass over a mesh's points and
// polygon indices.
#ifndef ZK_BENCH_FLOOR_H
#define ZK_BENCH_FLOOR_H

#include <embree3/rtcore.h>

#include <chrono>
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

}  // namespace bench

#endif
