// Shared set-up of the shader tests: a captured mesh under the sample and
// a host whose illuminate reports one scripted light.
#ifndef ZK_TESTS_SHADING_H
#define ZK_TESTS_SHADING_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "effect_host.h"
#include "field.h"
#include "field_pass.h"
#include "zk/alloc.h"

namespace shading {

constexpr ItemId kObject = 21;
constexpr ItemId kLight = 301;

// What the host's illuminate answers for every sample made after it is set.
struct Light {
    bool reaches = true;
    double direction[3] = {0, 0, 1};
    double color[3] = {1, 0.5, 0.25};
};

// A right triangle in z = 0 whose point normals face +z, its rest corners
// (0,0,0) (1,0,0) (0,1,0), scaled uniformly by `scale` when deformed (a
// stretch of scale squared); apart from it a pentagon and a two-point polygon.
inline zkhost::Object stretchedTriangle(double scale) {
    zkhost::Object m = testhost::object(kObject,
                                        {{0, 0, 0},
                                         {1, 0, 0},
                                         {0, 1, 0},
                                         {5, 0, 0},
                                         {6, 0, 0},
                                         {7, 1, 0},
                                         {6, 2, 0},
                                         {5, 2, 0},
                                         {9, 9, 0},
                                         {9, 8, 0}},
                                        {{0, 1, 2}, {3, 4, 5, 6, 7}, {8, 9}});
    for (const zkhost::Vec3 &p : m.points)
        m.deformed.push_back({p[0] * scale, p[1] * scale, p[2] * scale});
    return m;
}

class ShadingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        zk::setAllocationBudget(-1);
        host.lights() = {testhost::light("Key", kLight, 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0})};
    }
    void TearDown() override {
        while (zk::fieldInstances) zk::fieldDestroy(zk::fieldInstances);
        zk::objectAccess = nullptr;
        zk::objectHelp = nullptr;
    }
    // Captures `mesh` for the sample's object through a Field instance.
    zk::FieldInstance *capture(zkhost::Object mesh, zk::Vector3 brush = {0, 1, 0}) {
        mesh.id = kObject;
        host.setObject(std::move(mesh));
        auto *f = static_cast<zk::FieldInstance *>(zk::fieldCreateV2(nullptr, kObject));
        f->brush = brush;
        fieldPass(host, f, kObject);
        return f;
    }
    // A sample at the triangle's centroid, looking down from +z.
    ShadeSample sample() {
        ShadeSample s;
        std::memset(&s, 0, sizeof s);
        const double c = 1.0 / 3.0;
        s.objectPosition[0] = s.worldPosition[0] = c;
        s.objectPosition[1] = s.worldPosition[1] = c;
        s.geometricNormal[2] = 1;
        s.normal[2] = 1;
        s.raySource[0] = c, s.raySource[1] = c, s.raySource[2] = 5;
        s.objectTransform[0] = s.objectTransform[4] = s.objectTransform[8] = 1;
        s.objectId = kObject;
        s.polygonIndex = 0;
        s.color[0] = 0.2, s.color[1] = 0.4, s.color[2] = 0.6;
        s.luminosity = 0.5;
        s.diffuse = 0.8;
        s.specular = 0.6;
        s.mirror = 0.3;
        s.transparency = 0.1;
        context.illuminateScript = {testhost::reaches(
            light.reaches ? 1 : 0, {light.direction[0], light.direction[1], light.direction[2]},
            {light.color[0], light.color[1], light.color[2]})};
        context.attach(s);
        return s;
    }
    testhost::EffectHost host;
    zkhost::SampleContext context{host.scene()};
    Light light;
};

inline bool same(const ShadeSample &a, const ShadeSample &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace shading

#endif
