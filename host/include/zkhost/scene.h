// The scene every zkhost command reads (README "File formats" lists the
// keys): lights, objects with their geometry, transform, surface,
// deformers and attached instances, the camera, time, frame, the
// render-option word and the image's size and samples.  Every key is known: an unknown one is an
// error that names its path and the nearest known key.  "title", "about" and keys starting with "_"
// are for people and allowed at every level.
//
// An object's geometry comes from its "points"/"polygons" keys, a
// generated shape, an OBJ or glTF file ("geometry": {"type": ...}), or a
// registered geometry source.
#ifndef ZKHOST_SCENE_H
#define ZKHOST_SCENE_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zk/host.h"
#include "zkhost/geom/deform.h"
#include "zkhost/geom/mesh.h"
#include "zkhost/geom/vec.h"
#include "zkhost/json.h"
#include "zkhost/stream.h"

namespace zkhost {

struct Light {
    std::string name;
    ItemId id = 0;
    int type = ZK_LIGHT_DISTANT;  // 0 distant, 1 point, 2 spotlight
    Vec3 position{0, 0, 0};       // world position
    Vec3 direction{0, 0, 1};      // forward direction (world)
    // Already multiplied by "intensity": the modules' light info, their
    // illuminate answers and the renderer's own shading all see this.
    Vec3 color{1, 1, 1};
    int flags = 0;
    bool shadows = true;
    double coneAngle = 30;  // spotlight half angle, degrees
    double coneEdge = 5;    // soft edge inside the cone, degrees
    Json json;
};

struct Camera {
    geom::Vec3 position{0, 0, 5};
    geom::Vec3 target{0, 0, 0};
    geom::Vec3 up{0, 1, 0};
    double fov = 40;  // vertical field of view, degrees
    // Placed by frameCamera: no "camera" in the file, or "frame": true.
    bool frame = false;
    // With frame: the file's "position", the view running from it to the
    // objects' centre; without it the default camera's view, along -Z.
    std::optional<geom::Vec3> frameFrom;
};

// The file's "image": what the render commands make unless their options
// say otherwise; 0 where the file says nothing.
struct ImageSettings {
    int width = 0, height = 0;
    int samples = 0;
};

// The surface's own values, handed to the shaders in every sample.
struct Surface {
    geom::Vec3 color{0.8, 0.8, 0.8};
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

// An object's geometry as shading sees it: the rest mesh, the deformers and
// the transform, and per frame the deformed points and their normals.
struct ObjectShape {
    geom::Mesh rest;  // rest.normals: the file's, per polygon corner
    std::vector<geom::Deformer> deformers;
    geom::Mat3 linear;  // object to world: rotation and scale
    geom::Vec3 translation;
    bool smooth = true;  // false: flat shading, every polygon its own normal

    // Per frame (prepare): deformed points and their normals, object space.
    std::vector<geom::Vec3> deformed;
    std::vector<geom::Vec3> normals;      // per point, smooth over the polygons
    std::vector<geom::Vec3> faceNormals;  // one per polygon
    geom::Mat3 normalMatrix;              // inverse transpose of linear

    geom::Vec3 toWorld(const geom::Vec3 &p) const { return linear * p + translation; }
    // The deformers at `time`, then the normals.
    void prepare(double time);
    // Normals for the frame's points (deformed: the rest points moved).
    void setPoints(std::vector<geom::Vec3> points);
    // The file's normals hold for the rest shape only: deformers bend the
    // surface away from them, and the computed normals follow.
    bool fileNormals() const { return !rest.normals.empty() && deformers.empty(); }
};

// One module instance attached to an object (a shader or a displacement).
struct InstanceEntry {
    std::string module;  // deliverable name or module path
    std::string server;
    std::optional<State> state;                         // loaded after create when present
    std::vector<std::pair<std::string, Json>> options;  // label -> value, file order
    Json json;
};

struct Object {
    std::string name;
    ItemId id = 0;
    std::vector<Vec3> points;                // rest points, object space
    std::vector<std::vector<int>> polygons;  // point indices
    std::vector<Vec3> deformed;              // empty: same as the rest points
    std::vector<InstanceEntry> shaders;
    std::optional<InstanceEntry> displacement;
    std::vector<std::vector<geom::Vec3>> normals;  // the file's, per polygon corner
    std::vector<geom::Deformer> deformers;
    geom::Mat3 linear;       // "rotation" (degrees about X, then Y, then Z) and "scale"
    geom::Vec3 translation;  // "position"
    Surface surface;
    bool smooth = true;
    bool selfShadow = true;  // false: the object casts no shadow on itself
    Json json;

    const std::vector<Vec3> &deformedPoints() const { return deformed.empty() ? points : deformed; }
    // The geometry for shading, prepared for `time` (the deformers, or the
    // scene's own "deformed" points when it gives them).
    ObjectShape shape(double time) const;
};

struct Scene {
    std::string path;  // the file it came from, for messages
    double time = 0;
    int frame = 0;
    uint32_t renderOptions = 7;  // without "renderOptions": the ray-tracing switches on
    std::vector<Light> lights;
    std::vector<Object> objects;
    Camera camera;
    geom::Vec3 background{0.1, 0.1, 0.12};
    double ambient = 0.05;
    int maxDepth = 4;  // reflection and transparency rays after the primary one
    double framesPerSecond = 30;
    ImageSettings image;
    Json json;

    // Width over height of the file's image size, else of the default size.
    double aspect() const;
    // Sets the frame and its time at the scene's frames per second.
    void selectFrame(int frame);

    const Light *light(ItemId id) const;
    const Object *object(ItemId id) const;
    const Object *object(const std::string &name) const;
    Object *object(const std::string &name);
};

// Fills an object's points and polygons (and optionally deformed points)
// from its "geometry" description; throws Error for a bad one.  `keys` are
// the description's keys besides "type".
using GeometrySource = std::function<void(const Json &geometry, Object &object)>;
void registerGeometrySource(const std::string &type, GeometrySource source,
                            std::vector<std::string> keys = {});

// What filling a sample works out per object rather than per sample; a
// caller that fills many samples of one shape makes it once.
struct SurfaceConstants {
    double transform[9];                 // objectTransform, row-vector form
    std::vector<geom::Vec3> unitFacets;  // per polygon: the world facet normal, unit length
};
SurfaceConstants surfaceConstants(const ObjectShape &shape);

// Fills a sample for the point of `polygon` with the given weights of its
// corners (places in the polygon), seen from org along dir, as the
// renderer fills the sample of a hit: positions, both normals facing the
// ray, cosine, transform, ids and the surface's values.  Every field but
// the callbacks is written; nothing is cleared first.  `constants` (of
// this shape, this frame) spares the per-object work and changes no bit;
// so do `points`, the shape's points under the corners, when the caller
// holds them (else they are looked up in the polygon).  Returns dir made
// unit length.
geom::Vec3 fillSurfaceSample(const ObjectShape &shape, ItemId id, const Surface &surface,
                             int polygon, const int *corners, const double *weights, int count,
                             const geom::Vec3 &org, const geom::Vec3 &dir, ShadeSample &sample,
                             const SurfaceConstants *constants = nullptr,
                             const int *points = nullptr);

// A camera with `frame` looks at the centre of the objects' bounds (world
// space, the rest points after deformers and transforms at the scene's
// time, as the renderer draws them) from as near
// as lets every point of them in, with a margin, at this aspect (width over
// height) and the camera's fov.  The scene as read is framed at its own
// aspect; a picture of another shape frames it again.  Without points the
// camera stays as it is.
void frameCamera(Scene &scene, double aspect);

// Throws Error "<where>: <what>" for anything malformed.
Scene parseScene(const Json &json, const std::string &where);
Scene loadScene(const std::string &path);
// Reads {"encoding": "text", "lines": [...]} or {"encoding": "binary", "hex": "..."}.
State parseState(const Json &json, const std::string &where);
Json stateJson(const State &state);

}  // namespace zkhost

#endif
