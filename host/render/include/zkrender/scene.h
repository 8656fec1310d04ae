// What the preview renderer draws: camera, lights, objects with their rest
// mesh, deformers, transform and surface; and how it reads them from a
// host scene file.
//
// Scene file keys the renderer adds to those of `zkhost shade` (all optional):
//   scene:  "camera": {"position", "target", "up", "fov" (vertical, degrees)},
//           "background": [r, g, b], "ambient": level, "maxDepth": secondary
//           rays (reflection, transparency), "framesPerSecond" (for --frame).
//   light:  "intensity" (multiplies the colour the modules see too),
//           "shadows": true/false, "coneAngle", "coneEdge" (spotlights, degrees).
//   object: "geometry": {"type": "sphere"|"plane"|"cube"|"cylinder"|"torus",
//           "resolution": N} or {"type": "obj", "file": PATH (relative to the
//           scene file)}; "position", "rotation" (degrees about X, then Y,
//           then Z), "scale" (number or triple); "surface": {"color",
//           "luminosity", "diffuse", "specular", "glossiness", "mirror",
//           "transparency", "doubleSided"}; "deformers": [{"type": "stretch"|"bend"|"twist"|
//           "wave", "axis", "toward" ("x", "y" or "z"), "amount" (number or
//           [[time, value], ...]), "center", "wavelength", "speed"}];
//           "selfShadow": false to keep an object's shadow off itself.
// A scene without "renderOptions" renders with the ray-tracing switches on (7).
#ifndef ZKRENDER_SCENE_H
#define ZKRENDER_SCENE_H

#include <cstdint>
#include <string>
#include <vector>

#include "zkhost/scene.h"
#include "zkrender/deform.h"
#include "zkrender/mesh.h"
#include "zkrender/vec.h"

namespace zkrender {

struct Camera {
    Vec3 position{0, 0, 5};
    Vec3 target{0, 0, 0};
    Vec3 up{0, 1, 0};
    double fov = 40;  // vertical field of view, degrees
};

// The surface's own values, handed to the shaders in every sample.
struct Surface {
    Vec3 color{0.8, 0.8, 0.8};
    double luminosity = 0;
    double diffuse = 1;
    double specular = 0;
    double glossiness = 0.4;  // 0 broad highlight .. 1 tight
    double mirror = 0;
    double transparency = 0;
    // Single-sided by default, as the host application draws polygons: camera,
    // reflection and transparency rays pass through a polygon's back.
    // Shadows and rayCast see both sides.
    bool doubleSided = false;
};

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

struct RenderObject {
    std::string name;
    uintptr_t id = 0;
    Mesh rest;
    std::vector<Deformer> deformers;
    Mat3 linear;  // object to world: rotation and scale
    Vec3 translation;
    Surface surface;
    bool selfShadow = true;  // false: the object casts no shadow on itself

    // Per frame (prepareFrame): deformed points and their normals, object space.
    std::vector<Vec3> deformed;
    std::vector<Vec3> normals;
    std::vector<Vec3> faceNormals;  // one per polygon, object space
    Mat3 normalMatrix;              // inverse transpose of linear
    // Self-hits of a shadow ray closer than this are the facets of a
    // smooth-shaded surface near its terminator, not shadows.
    double selfShadowGap = 0;

    Vec3 toWorld(const Vec3 &p) const { return linear * p + translation; }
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

// Makes the renderer's geometry types known to the host's scene loader;
// OBJ paths are read relative to baseDir.
void registerGeometry(const std::string &baseDir);

// Loads the scene file with the renderer's geometry types; throws
// zkhost::Error for anything malformed.
zkhost::Scene loadRenderScene(const std::string &path);
// The same for a scene held in memory, read as if from the file at `path`
// (its OBJ files relative to that file's folder).
zkhost::Scene readRenderScene(const zkhost::Json &json, const std::string &path);

// Sets the scene's frame and its time at the scene's "framesPerSecond".
void selectFrame(zkhost::Scene &scene, int frame);

// The renderer's view of a host scene (the frame's deformation not yet
// applied).  Throws zkhost::Error naming the file and the bad key.
RenderScene buildRenderScene(const zkhost::Scene &scene);

}  // namespace zkrender

#endif
