// Ray casting over the scene's deformed, transformed objects (Embree).
#ifndef ZKRENDER_TRACER_H
#define ZKRENDER_TRACER_H

#include <memory>
#include <string>
#include <vector>

#include "zkrender/scene.h"

namespace zkrender {

struct Hit {
    int object = -1;
    int triangle = -1;    // index into the object's triangulation
    double u = 0, v = 0;  // barycentric weights of corners 1 and 2
    double distance = 0;
};

// What a hit's shading reads of its triangle, in one place: the object's
// point under each corner, the corner's place in its polygon, and the
// polygon.
struct TriangleRecord {
    int points[3];
    int corners[3];
    int polygon;
};

// A query as the renderer made it (benchmarks replay a render's rays).
struct RayRecord {
    Vec3 org, dir;
    double tnear, tfar;
    bool occlusion;  // an any-hit query, else a nearest-hit one
};

class Tracer {
  public:
    Tracer();
    ~Tracer();
    Tracer(const Tracer &) = delete;
    Tracer &operator=(const Tracer &) = delete;

    // Builds the acceleration structure from the objects' deformed points.
    // False with error set when the ray tracer cannot be set up.
    bool build(const RenderScene &scene, std::string &error);

    // Nearest hit along org + t dir, tnear < t < tfar; dir need not be unit
    // (distance is then in units of |dir|).
    bool intersect(const Vec3 &org, const Vec3 &dir, double tnear, double tfar, Hit &hit) const;
    // Anything between tnear and tfar?  skipObject (>= 0) is looked through.
    // Hits on object `self` nearer than selfGap do not count (all of them
    // with selfGap infinite).
    bool occluded(const Vec3 &org, const Vec3 &dir, double tnear, double tfar, int self = -1,
                  double selfGap = 0) const;

    // Every later query put to the ray tracer is appended to rays (null:
    // none): each intersect, each occluded, and the nearest-hit queries by
    // which occluded steps past its own object's near hits.
    void record(std::vector<RayRecord> *rays) { recorder_ = rays; }
    // The Embree scene flags the acceleration structure is built with.
    static int sceneFlags();

    // Per object: world points and its triangles, in hit terms.
    const std::vector<Vec3> &worldPoints(int object) const { return world_[object]; }
    size_t triangleCount(int object) const { return records_[static_cast<size_t>(object)].size(); }
    const TriangleRecord &triangle(int object, int index) const {
        return records_[static_cast<size_t>(object)][static_cast<size_t>(index)];
    }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::vector<std::vector<Vec3>> world_;
    std::vector<std::vector<TriangleRecord>> records_;
    std::vector<RayRecord> *recorder_ = nullptr;
};

}  // namespace zkrender

#endif
