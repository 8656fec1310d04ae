/*
 * Builds the shading sample a module is asked to shade and plays the renderer's part when the
 * module calls back. parseSample starts from defaultSample, or from a real surface point through
 * sampleAt when the JSON gives "at", lays the given fields over that, and last derives what is
 * still open. The "illuminate" and "rayCast" keys go into scripts of the SampleContext instead of
 * the sample. SampleContext::attach, a separate step, ties the two together; the static callbacks
 * then log each call and answer from the script, or without one from the scene's lights and a
 * fixed distance.
 */
#include "zkhost/sample.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <cmath>
#include <iterator>

#include "zkhost/error.h"
#include "zkhost/io.h"
#include "zkhost/names.h"

namespace zkhost {
namespace {

void set3(double out[3], const Vec3 &value) {
    for (int i = 0; i < 3; ++i) out[i] = value[i];
}

Json vec(const double value[3]) { return fromVec3(value); }

}  // namespace

// The sample keeps a bare pointer to this context, so the context must stay alive and at the same
// address while a module may use the sample. Copies of the sample share the one context, its log
// and its call counters.
void SampleContext::attach(ShadeSample &sample) {
    sample.hostContext = this;
    sample.illuminate = &SampleContext::illuminate;
    sample.rayCast = &SampleContext::rayCast;
}

// The direction given back is the way the light travels, from the light towards the point. A null
// position counts as the origin, and a null direction or color is not written.
int SampleContext::illuminate(void *context, ItemId light, const double position[3],
                              double direction[3], double color[3]) {
    SampleContext &self = *static_cast<SampleContext *>(context);
    Vec3 at{0, 0, 0};
    if (position) at = {position[0], position[1], position[2]};
    // Logged before any answer is chosen, so calls for an unknown light are recorded as well.
    self.calls.push_back({{"op", "illuminate"},
                          {"light", static_cast<unsigned long long>(light)},
                          {"position", fromVec3(at.data())}});
    // The counter picks the scripted answer and the last answer repeats: with two answers, calls
    // 0, 1, 2 and 3 get answers 0, 1, 1 and 1. The test for an empty script comes first because
    // size() - 1 would wrap round at zero.
    size_t call = self.illuminateCalls_++;
    if (!self.illuminateScript.empty()) {
        const IlluminateAnswer &answer =
            self.illuminateScript[std::min(call, self.illuminateScript.size() - 1)];
        if (direction) set3(direction, answer.direction);
        if (color) set3(color, answer.color);
        return answer.result;
    }
    // An id the scene does not have is no error here: the result stays 0 and direction and color
    // are zero.
    const Light *found = self.scene_.light(light);
    Vec3 travel{0, 0, 0}, tint{0, 0, 0};
    int result = 0;
    if (found) {
        result = 1;
        tint = found->color;
        // A distant light hands out its direction as it stands in the scene, not scaled to length
        // 1. Any other type, a spotlight too, is treated as a point source, and neither cone nor
        // distance changes the color.
        if (found->type == ZK_LIGHT_DISTANT) {
            travel = found->direction;
        } else {
            Vec3 d{at[0] - found->position[0], at[1] - found->position[1],
                   at[2] - found->position[2]};
            // A light at (0, 0, 0) and a point at (0, 3, 4) give length 5 and travel (0, 0.6,
            // 0.8). A point exactly at the light keeps the zero vector, which avoids a division by
            // zero.
            double length = sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (length > 0) travel = {d[0] / length, d[1] / length, d[2] / length};
        }
    }
    // Written for unknown lights too, so the module does not read back whatever its arrays held
    // before.
    if (direction) set3(direction, travel);
    if (color) set3(color, tint);
    return result;
}

// Without a script each ray gets -1. With one, the answers are handed out in order and the last
// repeats, as in illuminate, but with a counter of its own.
double SampleContext::rayCast(void *context, const double position[3], const double direction[3]) {
    SampleContext &self = *static_cast<SampleContext *>(context);
    double zero[3] = {0, 0, 0};
    // Null pointers are logged as zero vectors, so the record has the same shape for each call.
    self.calls.push_back({{"op", "rayCast"},
                          {"position", vec(position ? position : zero)},
                          {"direction", vec(direction ? direction : zero)}});
    size_t call = self.rayCastCalls_++;
    if (self.rayCastScript.empty()) return -1.0;
    return self.rayCastScript[std::min(call, self.rayCastScript.size() - 1)];
}

// A white, fully diffuse point at the origin, facing +Z and seen from 10 units along Z, which is
// why the cosine is 1. Without an object the id is 0.
ShadeSample defaultSample(const Object *object) {
    ShadeSample s;
    // Clears the callbacks and the context pointer as well, so it must come before the fields
    // below and ShadeSample must remain a plain struct.
    memset(&s, 0, sizeof s);
    s.geometricNormal[2] = 1;
    s.normal[2] = 1;
    s.raySource[2] = 10;
    s.cosine = 1;
    // Elements 0, 4 and 8 are the diagonal of the 3 by 3 matrix, so this is the identity.
    s.objectTransform[0] = s.objectTransform[4] = s.objectTransform[8] = 1;
    s.objectId = object ? object->id : 0;
    s.color[0] = s.color[1] = s.color[2] = 1;
    s.diffuse = 1;
    return s;
}

// Entries are found by the object's address alone. The time counts only when the shape is first
// built, so one cache belongs to one time, and the objects must neither move in memory nor change
// while it is in use.
const ObjectShape &ShapeCache::get(const Object &object, double time) {
    for (const auto &entry : shapes_)
        if (entry.first == &object) return entry.second;
    shapes_.emplace_back(&object, object.shape(time));
    return shapes_.back().second;
}

namespace {

// Used for the spelling hint only. Which keys are accepted is decided by the chain of tests in
// parseSample, so a new field has to be added in both places.
const char *const kSampleFields[] = {"object",
                                     "objectPosition",
                                     "worldPosition",
                                     "geometricNormal",
                                     "raySource",
                                     "cosine",
                                     "objectTransform",
                                     "objectId",
                                     "polygonIndex",
                                     "normal",
                                     "color",
                                     "luminosity",
                                     "diffuse",
                                     "specular",
                                     "mirror",
                                     "transparency",
                                     "illuminate",
                                     "rayCast",
                                     "at"};

// The sample the renderer would shade at a point of the object.
ShadeSample sampleAt(const Json &at, const Json &sample, const Object &object, const Scene &scene,
                     ShapeCache &shapes, const std::string &where) {
    std::string in = where + ": \"at\"";
    if (!at.is_object()) throw Error(in + ": expected {\"polygon\": P, \"weights\": [...]}");
    for (auto it = at.begin(); it != at.end(); ++it)
        if (it.key() != "polygon" && it.key() != "weights") {
            std::string near = nearestName(it.key(), {"polygon", "weights"});
            throw Error(in + ": unknown key \"" + brief(it.key()) + "\"" +
                        (near.empty() ? "" : " (did you mean \"" + near + "\"?)"));
        }
    auto polygon = at.find("polygon");
    auto weights = at.find("weights");
    if (polygon == at.end() || weights == at.end())
        throw Error(in + ": expected {\"polygon\": P, \"weights\": [...]}");
    // Kept as a long long until the range is checked, so a negative or huge number is refused
    // before it can become an index. An object of 6 polygons takes 0 to 5.
    long long p = toInteger(*polygon, in + ": polygon");
    const long long count = static_cast<long long>(object.polygons.size());
    if (p < 0 || p >= count)
        throw Error(in + ": polygon " + std::to_string(p) +
                    (count ? " outside 0 to " + std::to_string(count - 1)
                           : ": the object has no polygons"));
    const std::vector<int> &corners = object.polygons[static_cast<size_t>(p)];
    if (!weights->is_array() || weights->size() != corners.size())
        throw Error(in + ": polygon " + std::to_string(p) + " has " +
                    std::to_string(corners.size()) + " corners: give as many weights");
    std::vector<double> w;
    std::vector<int> places;
    double sum = 0;
    for (size_t i = 0; i < weights->size(); ++i) {
        double v = toNumber((*weights)[i], in + ": weights");
        // The finite test is needed beside the sign test, because NaN is not below 0.
        if (!std::isfinite(v) || v < 0) throw Error(in + ": weights must be 0 or more");
        w.push_back(v);
        // Simply 0, 1, 2 and so on, in step with `w`: each weight belongs to the corner at the
        // same place in the polygon.
        places.push_back(static_cast<int>(i));
        sum += v;
    }
    // The tolerance allows for rounding: three weights of 0.3333333333 are off by 1e-10 and pass,
    // three of 0.333333 are off by 1e-6 and do not.
    if (fabs(sum - 1) > 1e-9) throw Error(in + ": the weights must sum to 1");
    // The eye is the camera unless the sample moves it. "raySource" is read here, ahead of
    // parseSample's own loop, because the ray direction below depends on it.
    geom::Vec3 org = scene.camera.position;
    if (auto source = sample.find("raySource"); source != sample.end()) {
        Vec3 v = toVec3(*source, where + ": \"raySource\"");
        org = {v[0], v[1], v[2]};
    }
    const ObjectShape &shape = shapes.get(object, scene.time);
    geom::Vec3 point;
    // The weighted sum of the deformed corners, still in object space: corners (0, 0, 0), (4, 0,
    // 0) and (0, 4, 0) with weights 0.5, 0.25 and 0.25 give (1, 1, 0).
    for (size_t i = 0; i < corners.size(); ++i) point = point + shape.deformed[corners[i]] * w[i];
    ShadeSample s{};
    // The ray direction is the world point less the eye, passed on without scaling it to length 1.
    fillSurfaceSample(shape, object.id, object.surface, static_cast<int>(p), places.data(),
                      w.data(), static_cast<int>(w.size()), org, shape.toWorld(point) - org, s);
    return s;
}

}  // namespace

ShadeSample parseSample(const Json &json, const Scene &scene, SampleContext &context,
                        const std::string &where, const Object **objectOut, ShapeCache *shapes) {
    if (!json.is_object()) throw Error(where + ": a sample must be a JSON object");
    auto name = json.find("object");
    if (name == json.end() || !name->is_string()) throw Error(where + ": missing \"object\" name");
    const Object *object = scene.object(name->get<std::string>());
    if (!object)
        throw Error(where + ": no object \"" + name->get<std::string>() + "\" in the scene" +
                    didYouMean(name->get<std::string>(), namesOf(scene.objects)));
    // Set before the fields are read, so the caller has the object even if a later field throws.
    if (objectOut) *objectOut = object;
    ShadeSample s = defaultSample(object);

    bool hasWorld = false, hasNormal = false, hasCosine = false;
    if (auto at = json.find("at"); at != json.end()) {
        // Serves this one call when the caller brings no cache; the shape is then built anew for
        // each sample.
        ShapeCache own;
        s = sampleAt(*at, json, *object, scene, shapes ? *shapes : own, where);
        hasWorld = hasNormal = hasCosine = true;  // filled; given fields still replace them
    }
    for (auto it = json.begin(); it != json.end(); ++it) {
        const std::string &key = it.key();
        const Json &value = it.value();
        std::string at = where + ": \"" + key + "\"";
        auto vec3 = [&](double out[3]) { set3(out, toVec3(value, at)); };
        if (key == "object" || key == "at")
            continue;
        else if (key == "objectPosition")
            vec3(s.objectPosition);
        else if (key == "worldPosition")
            vec3(s.worldPosition), hasWorld = true;
        else if (key == "geometricNormal")
            vec3(s.geometricNormal);
        else if (key == "raySource")
            vec3(s.raySource);
        else if (key == "cosine")
            s.cosine = toNumber(value, at), hasCosine = true;
        else if (key == "objectTransform") {
            // The numbers are stored in the order given, without transposing.
            if (!value.is_array() || value.size() != 9) throw Error(at + ": expected nine numbers");
            for (int i = 0; i < 9; ++i) s.objectTransform[i] = toNumber(value[i], at);
        } else if (key == "objectId") {
            long long id = toInteger(value, at);
            if (id < 0) throw Error(at + ": must not be negative");
            if (id > UINT32_MAX)  // beyond the 32-bit target's item ids
                throw Error(at + ": " + std::to_string(id) + " is out of range (0 to " +
                            std::to_string(UINT32_MAX) + ")");
            s.objectId = static_cast<ItemId>(id);
        } else if (key == "polygonIndex") {
            long long index = toInteger(value, at);
            // Checked before the cast: 2147483648 is refused instead of turning into a negative
            // index.
            if (index < INT32_MIN || index > INT32_MAX) throw Error(at + ": out of range");
            s.polygonIndex = static_cast<int32_t>(index);
        } else if (key == "normal")
            vec3(s.normal), hasNormal = true;
        else if (key == "color")
            vec3(s.color);
        else if (key == "luminosity")
            s.luminosity = toNumber(value, at);
        else if (key == "diffuse")
            s.diffuse = toNumber(value, at);
        else if (key == "specular")
            s.specular = toNumber(value, at);
        else if (key == "mirror")
            s.mirror = toNumber(value, at);
        else if (key == "transparency")
            s.transparency = toNumber(value, at);
        else if (key == "illuminate") {
            // An empty array is refused because an empty script is how the context knows that
            // nothing was scripted.
            if (!value.is_array() || value.empty())
                throw Error(at + ": expected a non-empty array of answers");
            for (const Json &entry : value) {
                if (!entry.is_object()) throw Error(at + ": each answer must be an object");
                IlluminateAnswer answer;
                for (auto field = entry.begin(); field != entry.end(); ++field) {
                    if (field.key() == "result") {
                        long long result = toInteger(field.value(), at + ": result");
                        if (result < INT32_MIN || result > INT32_MAX)
                            throw Error(at + ": result out of range");
                        answer.result = static_cast<int>(result);
                    } else if (field.key() == "direction") {
                        answer.direction = toVec3(field.value(), at + ": direction");
                    } else if (field.key() == "color") {
                        answer.color = toVec3(field.value(), at + ": color");
                    } else {
                        throw Error(at + ": unknown answer field \"" + field.key() + "\"");
                    }
                }
                // Appended, not replaced: a second sample parsed into the same context adds its
                // answers after the first one's. Fields an answer leaves out keep the defaults of
                // IlluminateAnswer.
                context.illuminateScript.push_back(answer);
            }
        } else if (key == "rayCast") {
            if (!value.is_array() || value.empty())
                throw Error(at + ": expected a non-empty array of distances");
            for (const Json &entry : value) context.rayCastScript.push_back(toNumber(entry, at));
        } else {
            std::vector<std::string> known(std::begin(kSampleFields), std::end(kSampleFields));
            std::string near = nearestName(key, known);
            throw Error(where + ": unknown sample field \"" + brief(key) + "\"" +
                        (near.empty() ? "" : " (did you mean \"" + near + "\"?)"));
        }
    }
    // The object position is taken over as it is, without the object's transform. With "at" none
    // of these three fallbacks runs, so a given worldPosition or normal then leaves the sampled
    // cosine alone.
    if (!hasWorld)
        for (int i = 0; i < 3; ++i) s.worldPosition[i] = s.objectPosition[i];
    if (!hasNormal)
        for (int i = 0; i < 3; ++i) s.normal[i] = s.geometricNormal[i];
    // Comes last because it needs the final normal and world position. With normal (0, 0, 1), eye
    // (0, 0, 10) and point (6, 0, 2), v is (-6, 0, 8) and the cosine 8 / 10 = 0.8. An eye at the
    // point itself gives 0.
    if (!hasCosine) {
        double v[3], length = 0;
        for (int i = 0; i < 3; ++i) {
            v[i] = s.raySource[i] - s.worldPosition[i];
            length += v[i] * v[i];
        }
        length = sqrt(length);
        s.cosine = length > 0
                       ? (s.normal[0] * v[0] + s.normal[1] * v[1] + s.normal[2] * v[2]) / length
                       : 0;
    }
    return s;
}

// The callbacks and the context pointer are left out. There is no "object" key either, so a caller
// must add one before parseSample will take the result.
Json sampleJson(const ShadeSample &s) {
    Json json = Json::object();
    json["objectPosition"] = vec(s.objectPosition);
    json["worldPosition"] = vec(s.worldPosition);
    json["geometricNormal"] = vec(s.geometricNormal);
    json["raySource"] = vec(s.raySource);
    json["cosine"] = fromNumber(s.cosine);
    Json transform = Json::array();
    for (double v : s.objectTransform) transform.push_back(fromNumber(v));
    json["objectTransform"] = transform;
    json["objectId"] = static_cast<unsigned long long>(s.objectId);
    json["polygonIndex"] = s.polygonIndex;
    json["normal"] = vec(s.normal);
    json["color"] = vec(s.color);
    json["luminosity"] = fromNumber(s.luminosity);
    json["diffuse"] = fromNumber(s.diffuse);
    json["specular"] = fromNumber(s.specular);
    json["mirror"] = fromNumber(s.mirror);
    json["transparency"] = fromNumber(s.transparency);
    return json;
}

}  // namespace zkhost
