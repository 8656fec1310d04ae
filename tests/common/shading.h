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
#include "triangle_scene.h"
#include "zk/alloc.h"

namespace shading {

// What the host's illuminate answers for every sample made after it is set.
struct Light {
    bool reaches = true;
    double direction[3] = {0, 0, 1};
    double color[3] = {1, 0.5, 0.25};
};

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
        atCentroid(s);
        s.geometricNormal[2] = 1;
        s.normal[2] = 1;
        s.objectTransform[0] = s.objectTransform[4] = s.objectTransform[8] = 1;
        s.objectId = kObject;
        s.polygonIndex = 0;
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
