// What the preview renderer draws: the host scene's camera, lights and
// objects (zkhost/scene.h reads them all), made ready to trace.
#ifndef ZKRENDER_SCENE_H
#define ZKRENDER_SCENE_H

#include <cstdint>
#include <string>
#include <vector>

#include "zkhost/geom/deform.h"
#include "zkhost/geom/mesh.h"
#include "zkhost/geom/vec.h"
#include "zkhost/scene.h"

namespace zkrender {

// The renderer works in the scene's geometry types.
using namespace zkhost::geom;
using zkhost::Camera;
using zkhost::Surface;

struct RenderLight {
    uintptr_t id = 0;
    int type = 0;  // 0 distant, 1 point, 2 spotlight
    Vec3 position;
    Vec3 direction{0, 0, -1};  // the way the light travels (distant, spot)
    Vec3 color{1, 1, 1};       // already multiplied by the intensity
    bool shadows = true;
    int flags = 0;          // bit 2: the host's diffuse shading ignores this light
    double coneAngle = 30;  // spotlight half angle, degrees
    double coneEdge = 5;    // soft edge inside the cone, degrees
};

struct RenderObject : zkhost::ObjectShape {
    std::string name;
    uintptr_t id = 0;
    Surface surface;
    // The values of the surfaces the scene names, and per polygon the index
    // of its own there (-1: `surface`); polygonSurface is empty when every
    // polygon takes `surface`.
    std::vector<Surface> surfaces;
    std::vector<int> polygonSurface;
    bool selfShadow = true;  // false: the object casts no shadow on itself
    // Self-hits of a shadow ray closer than this are the facets of a
    // smooth-shaded surface near its terminator, not shadows.
    double selfShadowGap = 0;

    int surfaceIndex(int polygon) const {
        return polygonSurface.empty() ? -1 : polygonSurface[static_cast<size_t>(polygon)];
    }
    const Surface &surfaceOf(int polygon) const {
        const int index = surfaceIndex(polygon);
        return index < 0 ? surface : surfaces[static_cast<size_t>(index)];
    }
};

struct RenderScene {
    Camera camera;
    std::vector<RenderLight> lights;
    std::vector<RenderObject> objects;
    Vec3 background{0.1, 0.1, 0.12};
    double ambient = 0.05;
    int maxDepth = 4;  // reflection and transparency rays after the primary one
    double time = 0;
    int frame = 0;
};

// Deforms every object for `time` and recomputes its normals.  Objects
// without deformers keep their rest points.
void prepareFrame(RenderScene &scene, double time);

// Loads the scene file; throws zkhost::Error for anything malformed.
zkhost::Scene loadRenderScene(const std::string &path);
// The same for a scene held in memory, read as if from the file at `path`
// (its OBJ files relative to that file's folder).
zkhost::Scene readRenderScene(const zkhost::Json &json, const std::string &path);

// Sets the scene's frame and its time at the scene's "framesPerSecond".
void selectFrame(zkhost::Scene &scene, int frame);

// The renderer's view of a host scene (the frame's deformation not yet
// applied).  Throws zkhost::Error naming the file and the bad object.
RenderScene buildRenderScene(const zkhost::Scene &scene);

}  // namespace zkrender

#endif
