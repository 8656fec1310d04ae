// Shaded samples as the host hands them to shaders, with the host's
// callbacks `illuminate` and `rayCast`.
//
// Unscripted, `illuminate` reports the light as reaching the position, with
// the light's colour, and the direction in which its light travels there: a
// distant light's forward direction, or the unit vector from a point or spot
// light's position toward the position.  An id that names no light does not
// reach (0, direction and colour zero).  Unscripted `rayCast` reports -1.
// A script answers in call order, the last answer repeating.  Every call is
// recorded in `calls`.
//
// Sample defaults (fields a sample file leaves out):
//   objectPosition (0,0,0); worldPosition = objectPosition;
//   geometricNormal (0,0,1); normal = geometricNormal; raySource (0,0,10);
//   cosine = normal . unit(raySource - worldPosition) (0 when undefined);
//   objectTransform identity; objectId the object's id; polygonIndex 0;
//   color (1,1,1); luminosity 0; diffuse 1; specular 0; mirror 0;
//   transparency 0.
// A sample may instead name a point on its object:
//   "at": {"polygon": P, "weights": [w0, w1, ...]} (one weight per corner,
//   summing to 1) fills every field as the renderer fills the sample of a
//   hit there, seen from "raySource" (default: the scene's camera), with
//   the frame's deformation; the sample's other fields then replace what
//   was filled.
#ifndef ZKHOST_SAMPLE_H
#define ZKHOST_SAMPLE_H

#include <string>
#include <vector>

#include "zk/host.h"
#include "zkhost/json.h"
#include "zkhost/scene.h"

namespace zkhost {

struct IlluminateAnswer {
    int result = 1;
    Vec3 direction{0, 0, -1};
    Vec3 color{1, 1, 1};
};

class SampleContext {
  public:
    explicit SampleContext(const Scene &scene) : scene_(scene) {}

    std::vector<IlluminateAnswer> illuminateScript;  // empty: the scene answers
    std::vector<double> rayCastScript;               // empty: -1
    // {"op": "illuminate", "light": ID, "position": [...]} and
    // {"op": "rayCast", "position": [...], "direction": [...]}, in call order.
    Json calls = Json::array();

    // Points the sample's hostContext and callbacks at this context.
    void attach(ShadeSample &sample);

  private:
    static int illuminate(void *context, ItemId light, const double position[3],
                          double direction[3], double color[3]);
    static double rayCast(void *context, const double position[3], const double direction[3]);

    const Scene &scene_;
    size_t illuminateCalls_ = 0;
    size_t rayCastCalls_ = 0;
};

// A sample with the defaults above for `object` (may be null: objectId 0).
ShadeSample defaultSample(const Object *object);

// The objects' shapes at the scene's time, made once for all the samples
// that name points on them.
class ShapeCache {
  public:
    const ObjectShape &get(const Object &object, double time);

  private:
    std::vector<std::pair<const Object *, ObjectShape>> shapes_;
};

// One line of a samples file: {"object": NAME, fields..., "illuminate": [...],
// "rayCast": [...]}.  Fills the sample and the context's scripts; throws
// Error "<where>: ..." for unknown objects, unknown fields or bad values.
ShadeSample parseSample(const Json &json, const Scene &scene, SampleContext &context,
                        const std::string &where, const Object **object,
                        ShapeCache *shapes = nullptr);

// Every field of the sample after evaluation (not the callbacks).
Json sampleJson(const ShadeSample &sample);

}  // namespace zkhost

#endif
