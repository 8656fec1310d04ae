// Random samples and the host's answers to their callbacks.
#include "random_samples.h"

#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <limits>

namespace zkhost::validate {
namespace {

// Fills in a shading sample together with the replies the host will give to callbacks while it is
// shaded. Both entry points overwrite the sample with fillOrdinary and the replies with
// randomAnswers; randomSample then spoils some of the fields, so it must come after them. The
// scene is only read, to choose an object, a point and a polygon index.
void set3(double out[3], const Vec3 &v) {
    for (int i = 0; i < 3; ++i) out[i] = v[i];
}

void randomAnswers(Rng &rng, HostAnswers &answers, bool finite) {
    // Replies from an earlier sample are dropped. Each list then gets at least one entry, so there
    // is a last one to repeat.
    answers.illuminate.clear();
    answers.rayCast.clear();
    for (int i = rng.between(1, 4); i > 0; --i) {
        IlluminateAnswer answer;
        static const int results[] = {1, 1, 1, 0, 0, -1, 2, INT_MAX};
        // below(8) must match the number of entries in results. Repeated entries set the odds: 1
        // comes up three times in eight, 0 twice.
        answer.result = finite ? rng.between(0, 1) : results[rng.below(8)];
        // When finite is set, && stops before the chance draw, so the two modes use up the
        // generator differently.
        answer.direction = !finite && rng.chance(0.15) ? anyVector(rng) : unitVector(rng);
        if (!finite && rng.chance(0.05)) answer.direction = {0, 0, 0};
        answer.color =
            !finite && rng.chance(0.15) ? anyVector(rng) : Vec3{rng.unit(), rng.unit(), rng.unit()};
        answers.illuminate.push_back(answer);
    }
    for (int i = rng.between(1, 3); i > 0; --i) {
        double distance = rng.chance(0.4) ? -1.0 : rng.range(0, 10);
        if (!finite && rng.chance(0.2)) distance = specialReal(rng);
        answers.rayCast.push_back(distance);
    }
}

void fillOrdinary(Rng &rng, const Scene &scene, ShadeSample &s) {
    // Stays null for a scene without objects; the position is then random, and the object id and
    // polygon index are 0.
    const Object *object =
        scene.objects.empty()
            ? nullptr
            : &scene.objects[rng.below(static_cast<uint32_t>(scene.objects.size()))];
    Vec3 position{moderateReal(rng), moderateReal(rng), moderateReal(rng)};
    if (object && !object->points.empty() && rng.chance(0.7))
        position = object->points[rng.below(static_cast<uint32_t>(object->points.size()))];
    set3(s.objectPosition, position);
    set3(s.worldPosition, position);
    Vec3 normal = unitVector(rng);
    set3(s.geometricNormal, normal);
    Vec3 bent = normal;
    // Moves each component by up to 0.1 without rescaling, so the bent normal need not have length
    // 1.
    for (double &c : bent) c += rng.range(-0.1, 0.1);
    set3(s.normal, rng.chance(0.5) ? normal : bent);
    Vec3 eye{rng.range(-10, 10), rng.range(-10, 10), rng.range(-10, 10)};
    set3(s.raySource, eye);
    double v[3], length = 0;
    for (int i = 0; i < 3; ++i) {
        v[i] = eye[i] - position[i];
        length += v[i] * v[i];
    }
    length = sqrt(length);
    // Dot product of the geometric normal and the direction to the eye, divided by the eye's
    // distance: normal {0,0,1}, point at the origin and eye {0,3,4} give 4 / 5 = 0.8. It is
    // negative with the eye behind the surface, and 0 when the eye is on the point, where there is
    // no direction.
    s.cosine = length > 0 ? (normal[0] * v[0] + normal[1] * v[1] + normal[2] * v[2]) / length : 0;
    // Indices 0, 4 and 8 are the diagonal, so this is the identity, in keeping with equal object
    // and world positions.
    for (int i = 0; i < 9; ++i) s.objectTransform[i] = (i % 4 == 0) ? 1 : 0;
    s.objectId = object ? object->id : 0;
    int polygons = object ? static_cast<int>(object->polygons.size()) : 0;
    // Drawn apart from the position, so the polygon need not contain the chosen point.
    s.polygonIndex = polygons > 0 ? rng.between(0, polygons - 1) : 0;
    set3(s.color, {rng.unit(), rng.unit(), rng.unit()});
    s.luminosity = rng.chance(0.7) ? 0 : rng.unit();
    s.diffuse = rng.unit();
    s.specular = rng.chance(0.5) ? 0 : rng.unit();
    s.mirror = rng.chance(0.7) ? 0 : rng.unit();
    s.transparency = rng.chance(0.6) ? 0 : rng.unit();
}

}  // namespace

void ordinarySample(Rng &rng, const Scene &scene, ShadeSample &sample, HostAnswers &answers) {
    fillOrdinary(rng, scene, sample);
    randomAnswers(rng, answers, true);
}

void randomSample(Rng &rng, const Scene &scene, ShadeSample &s, HostAnswers &answers) {
    fillOrdinary(rng, scene, s);
    randomAnswers(rng, answers, false);
    // The fields as one list of doubles, to spoil a few (or all) of them.
    double *fields[] = {&s.objectPosition[0],
                        &s.objectPosition[1],
                        &s.objectPosition[2],
                        &s.worldPosition[0],
                        &s.worldPosition[1],
                        &s.worldPosition[2],
                        &s.geometricNormal[0],
                        &s.geometricNormal[1],
                        &s.geometricNormal[2],
                        &s.raySource[0],
                        &s.raySource[1],
                        &s.raySource[2],
                        &s.cosine,
                        &s.normal[0],
                        &s.normal[1],
                        &s.normal[2],
                        &s.color[0],
                        &s.color[1],
                        &s.color[2],
                        &s.luminosity,
                        &s.diffuse,
                        &s.specular,
                        &s.mirror,
                        &s.transparency,
                        &s.objectTransform[0],
                        &s.objectTransform[4],
                        &s.objectTransform[8]};
    const uint32_t count = sizeof fields / sizeof fields[0];
    // Four in ten samples stay as they are, two are wild, and four (cases 4 to 7) get one to three
    // special values, which may hit the same field twice.
    switch (rng.below(10)) {
        case 0:
        case 1:
        case 2:
        case 3:
            break;  // ordinary
        case 8:
        case 9:  // wild: every field anything
            for (double *field : fields) *field = anyReal(rng);
            // The list above has only the diagonal of the transform; this reaches the other six
            // entries too.
            for (double &t : s.objectTransform) t = anyReal(rng);
            break;
        default:
            for (int i = rng.between(1, 3); i > 0; --i)
                *fields[rng.below(count)] = specialReal(rng);
            break;
    }
    // Made after the switch, so an odd index or id can also come with otherwise ordinary values.
    if (rng.chance(0.15)) {  // an index or id nobody announced
        static const int32_t indices[] = {-1, INT32_MIN, INT32_MAX, 65535, 65536, 1000000};
        s.polygonIndex = indices[rng.below(6)];
    }
    if (rng.chance(0.05))
        s.objectId = rng.chance(0.5) ? 0 : static_cast<ItemId>(rng.below(0x7FFFFFFF));
}

}  // namespace zkhost::validate
