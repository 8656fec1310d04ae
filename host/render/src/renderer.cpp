/*
 * Traces rays through a scene and writes rows of float pixels, the colour first and the extra
 * channels after it. The constructor prepares constants for each object and light. renderRow then
 * takes camera samples in batches through firstHit, fillSample and shadeHit, and writePixel
 * averages a pixel once its last sample is in. Mirror and transparency rays take the same steps
 * through trace, which shade calls until the scene's maxDepth. The hook may change a sample before
 * shading, and reaches lights and geometry through two callbacks and the sample's Context.
 * setChannels changes the floats per pixel, so output buffers must be sized after it.
 */
#include "zkrender/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace zkrender {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kOffset = 1e-4;  // keeps secondary rays off their own surface

Vec3 fromArray(const double a[3]) { return {a[0], a[1], a[2]}; }
void toArray(const Vec3 &v, double a[3]) {
    a[0] = v.x;
    a[1] = v.y;
    a[2] = v.z;
}

// Bridges the plain function pointer in the sample to the Context overload of illuminate. On a
// result of 0 the colour comes back as zeros, while the direction may still be filled in.
int illuminateCallback(void *context, ItemId light, const double position[3], double direction[3],
                       double color[3]) {
    auto *c = static_cast<Renderer::Context *>(context);
    Vec3 d, k;
    int r = c->renderer->illuminate(*c, light, fromArray(position), d, k);
    toArray(d, direction);
    toArray(k, color);
    return r;
}

double rayCastCallback(void *context, const double position[3], const double direction[3]) {
    auto *c = static_cast<Renderer::Context *>(context);
    return c->renderer->rayCast(fromArray(position), fromArray(direction));
}

}  // namespace

// Gives the place of sample k inside its pixel, both parts in [0, 1). For a count of 4, dx runs
// 0.125, 0.375, 0.625, 0.875 while dy runs about 0.5, 0.118, 0.736, 0.354. Nothing is random, so a
// repeated render uses the same positions.
void samplePosition(int k, int count, double &dx, double &dy) {
    if (count <= 1) {
        dx = dy = 0.5;
        return;
    }
    // Rows of x stratified, y by the golden ratio: evenly spread for any count.
    dx = (k + 0.5) / count;
    double y = 0.5 + k * 0.6180339887498949;
    dy = y - std::floor(y);
}

Renderer::Renderer(const RenderScene &scene, const Tracer &tracer)
    : scene_(scene), tracer_(tracer) {
    const Camera &c = scene_.camera;
    forward_ = normalize(c.target - c.position);
    right_ = normalize(cross(forward_, c.up));
    up_ = cross(right_, forward_);
    // Half the height of the image plane at distance 1. The fov is the vertical angle in degrees,
    // and dividing by 360 also halves it: 90 gives tan(45 degrees) = 1.
    half_ = std::tan(c.fov * kPi / 360.0);
    objects_.resize(scene_.objects.size());
    for (size_t i = 0; i < scene_.objects.size(); ++i) {
        const RenderObject &o = scene_.objects[i];
        ObjectConstants &k = objects_[i];
        k.surface = zkhost::surfaceConstants(o);
        // Glossiness 0, 0.5 and 1 give exponents 2, 64 and 2048; the clamp keeps values outside
        // that range from going further.
        auto exponent = [](const Surface &surface) {
            return std::pow(2.0, 1 + 10 * std::clamp(surface.glossiness, 0.0, 1.0));
        };
        // The object's own surface goes first and its extra surfaces follow, so shade reads entry
        // surface + 1 and an index of -1 finds the object's own. The order of these two pushes
        // must hold.
        k.specularExponents.push_back(exponent(o.surface));
        for (const Surface &surface : o.surfaces) k.specularExponents.push_back(exponent(surface));
        // Normals go to world space by the inverse transpose of the object's matrix.
        k.facets.reserve(o.faceNormals.size());
        for (const Vec3 &n : o.faceNormals) k.facets.push_back(o.normalMatrix * n);
    }
    lights_.resize(scene_.lights.size());
    for (size_t i = 0; i < scene_.lights.size(); ++i) {
        const RenderLight &l = scene_.lights[i];
        lights_[i].unitDirection = normalize(l.direction);
        lights_[i].cosOuter = std::cos(l.coneAngle * kPi / 180);
        // The cone fades between its outer angle and one narrower by coneEdge; an edge wider than
        // the cone is cut off at the axis. An angle of 30 with an edge of 10 gives cosOuter 0.866
        // and cosInner 0.940, the larger cosine being nearer the axis.
        lights_[i].cosInner = std::cos(std::max(0.0, l.coneAngle - l.coneEdge) * kPi / 180);
    }
}

// Sets what follows the colour in each pixel. The three colour floats always count, so channels of
// one and three components make pixelFloats_ 7. An empty field function is allowed: shadeHit tests
// it before the call.
void Renderer::setChannels(std::vector<Channel> channels,
                           std::function<FieldAt(const Hit &)> field) {
    channels_ = std::move(channels);
    field_ = std::move(field);
    pixelFloats_ = 3;
    for (const Channel &c : channels_)
        pixelFloats_ += static_cast<size_t>(channelComponents(c.source));
}

// Takes a position in pixels, fractions included, with row 0 at the top, hence the flipped y. For
// a 200 x 100 image with half_ 1, px 0 to 200 spans -2 to 2 and py 0 to 100 spans 1 to -1.
// renderRow repeats this formula in split form, so a change here belongs there too.
Vec3 Renderer::primaryDirection(double px, double py, int width, int height) const {
    double aspect = static_cast<double>(width) / height;
    double sx = (2 * px / width - 1) * half_ * aspect;
    double sy = (1 - 2 * py / height) * half_;
    return normalize(forward_ + right_ * sx + up_ * sy);
}

// Fills the sample and its Context as a pair: the sample keeps a pointer to the Context, which
// must therefore stay at its address for as long as the sample is used.
void Renderer::fillSample(const Hit &hit, const Vec3 &org, const Vec3 &dir, Context &context,
                          ShadeSample &s) const {
    const RenderObject &o = scene_.objects[hit.object];
    const TriangleRecord &t = tracer_.triangle(hit.object, hit.triangle);
    // Barycentric weights of the three corners, which sum to 1.
    const double w[3] = {1 - hit.u - hit.v, hit.u, hit.v};
    const ObjectConstants &k = objects_[hit.object];
    const int polygon = t.polygon;
    const Vec3 unitDir = zkhost::fillSurfaceSample(
        o, o.id, o.surfaceOf(polygon), polygon, t.corners, w, 3, org, dir, s, &k.surface, t.points);
    // Every field is written: no clearing first.
    context.renderer = this;
    context.object = hit.object;
    context.surface = o.surfaceIndex(polygon);
    // Read back from the sample, so these copies must follow fillSurfaceSample. They keep the
    // hit's own point and normal even if the hook later changes the sample's.
    context.point = fromArray(s.worldPosition);
    context.geometricNormal = fromArray(s.geometricNormal);
    context.view = -unitDir;  // normalize(-dir), bit for bit
    // renderRow reuses its Contexts from batch to batch; without this reset a hit would get the
    // light answers of an earlier one.
    context.answerCount = 0;
    context.hit = hit;
    s.hostContext = &context;
    s.illuminate = illuminateCallback;
    s.rayCast = rayCastCallback;
}

// For queries that do not start at a known hit. A negative object means no object to look through,
// and is tested first because it cannot index the scene's list.
int Renderer::illuminate(uintptr_t light, const Vec3 &position, int object, Vec3 &direction,
                         Vec3 &color) const {
    bool lookThrough = object >= 0 && !scene_.objects[object].selfShadow;
    return illuminateWithGap(light, position, object,
                             lookThrough ? std::numeric_limits<double>::infinity() : 0, direction,
                             color);
}

// Answers a query made from a shaded hit. Near the front of the hit point the answer is remembered
// by light, so a shader and shade asking about the same light share one shadow ray; from elsewhere
// it is worked out each time.
int Renderer::illuminate(Context &c, uintptr_t light, const Vec3 &position, Vec3 &direction,
                         Vec3 &color) const {
    Vec3 offset = position - c.point;
    // The remembered answers ignore the exact position, so only points within 2e-3 on the normal's
    // side may use them. The offset of 1e-4 that shade applies falls well within that.
    bool nearFront = c.object >= 0 && dot(offset, c.geometricNormal) >= 0 && length(offset) < 2e-3;
    if (!nearFront) return illuminate(light, position, c.object, direction, color);
    for (int i = 0; i < c.answerCount; ++i)
        if (c.answers[i].light == light) {
            direction = c.answers[i].direction;
            color = c.answers[i].color;
            return c.answers[i].result;
        }
    const RenderObject &o = scene_.objects[c.object];
    // Where the facet itself turns from the light, the neighbouring facets
    // would shadow what the smooth normal still lights.
    int r = o.selfShadow
                ? illuminateWithGap(light, position, c.object, o.selfShadowGap, direction, color,
                                    &c.geometricNormal)
                : illuminateWithGap(light, position, c.object,
                                    std::numeric_limits<double>::infinity(), direction, color);
    // The first four lights asked about keep their slots; a further light is worked out again at
    // each query. Results of 0 are stored too, so a shadowed light is not traced twice.
    if (c.answerCount < 4) c.answers[c.answerCount++] = {light, r, direction, color};
    return r;
}

// Returns 1 with the light's colour when it reaches position, and 0 for an unknown id, a point
// outside the cone or a blocked path. The direction is the way the light travels, from the light
// to the point. Distance does not dim the colour.
int Renderer::illuminateWithGap(uintptr_t light, const Vec3 &position, int object, double gap,
                                Vec3 &direction, Vec3 &color, const Vec3 *facet) const {
    direction = Vec3{};
    color = Vec3{};
    // The last light with the id, as a walk of the whole list finds it.
    size_t index = scene_.lights.size();
    for (size_t i = scene_.lights.size(); i-- > 0;)
        if (scene_.lights[i].id == light) {
            index = i;
            break;
        }
    if (index == scene_.lights.size()) return 0;
    const RenderLight *l = &scene_.lights[index];
    const LightConstants &k = lights_[index];
    // Type 0 has a direction but no position, so its shadow ray runs on to 1e30; the other types
    // stop at the light.
    double reach = 1e30;
    if (l->type == 0) {
        direction = k.unitDirection;
    } else {
        Vec3 d = position - l->position;
        reach = length(d);
        direction = reach > 0 ? d * (1.0 / reach) : d;  // normalize(d)
    }
    double factor = 1;
    if (l->type == 2) {
        double cosAngle = dot(direction, k.unitDirection);
        double outer = k.cosOuter, inner = k.cosInner;
        if (cosAngle <= outer) return 0;
        // Linear in the cosine: with cosOuter 0.866 and cosInner 0.940, a cosine of 0.903 gives
        // 0.5. A cone without an edge has equal bounds, so whatever passed the test above is not
        // below inner and the division by zero is never reached.
        if (cosAngle < inner) factor = (cosAngle - outer) / (inner - outer);
    }
    // The direction points away from the light, so a product of 0 or more means the facet is
    // turned from it or edge-on. Only there does the caller's gap stay in force.
    if (facet && !(dot(*facet, direction) >= 0)) gap = 0;  // NaN as well
    // The ray runs back from the point towards the light and stops kOffset short at both ends, so
    // neither the surface nor something at the light's own position blocks it. A negative gap
    // skips the test.
    if (l->shadows && gap >= 0 &&
        tracer_.occluded(position, -direction, kOffset, reach - kOffset, object, gap))
        return 0;
    color = l->color * factor;
    return 1;
}

// Returns the distance to the nearest surface, or -1 when nothing is met or the direction is zero.
// The direction is normalized first, so its length does not scale the result.
double Renderer::rayCast(const Vec3 &position, const Vec3 &direction) const {
    Vec3 d = normalize(direction);
    // length(d) == 0 exactly when its square is: no second root before the
    // query can start.
    if (dot(d, d) == 0) return -1.0;
    Hit h;
    // A surface through the start point itself is not "along" the ray.
    if (!tracer_.intersect(position, d, 1e-5, 1e30, h)) return -1.0;
    return h.distance;
}

// Finds the nearest surface that shows itself to the ray, passing through the backs of
// single-sided ones. After a false return, hit may still hold a back that was passed, so callers
// must not read it.
bool Renderer::firstHit(const Vec3 &org, const Vec3 &dir, int depth, Hit &hit) const {
    double from = depth == 0 ? 0 : kOffset;
    for (int step = 0;; ++step) {
        // Bounded: a ray that meets more backs than this sees the background.
        if (step == 64 || !tracer_.intersect(org, dir, from, 1e30, hit)) return false;
        const int polygon = tracer_.triangle(hit.object, hit.triangle).polygon;
        if (scene_.objects[hit.object].surfaceOf(polygon).doubleSided) return true;
        if (dot(objects_[hit.object].facets[polygon], dir) <= 0) return true;
        // Distances are measured from org throughout, so the next query starts just beyond this
        // back; without the added offset it could find the same triangle again.
        from = hit.distance + kOffset;
    }
}

// Runs the hook on a filled sample, then shades what the hook left. The capture copies the sample
// once on each side of the hook, so these steps must keep their order.
Vec3 Renderer::shadeHit(const Hit &hit, const Vec3 &dir, int depth, Context &context,
                        ShadeSample &s, PixelCapture *capture) const {
    if (capture) {
        capture->hit = true;
        capture->where = hit;
        capture->entered = s;
        if (field_) capture->field = field_(hit);
    }
    if (hook_) hook_(hit.object, s);
    if (capture) capture->left = s;
    return shade(s, dir, context, depth);
}

// Context and sample are local, so each level of recursion has its own. Rays sent by shade pass no
// capture, which keeps reflections out of the channels.
Vec3 Renderer::trace(const Vec3 &org, const Vec3 &dir, int depth, PixelCapture *capture) const {
    Hit hit;
    if (!firstHit(org, dir, depth, hit)) return scene_.background;
    Context context;
    ShadeSample s;
    fillSample(hit, org, dir, context, s);
    return shadeHit(hit, dir, depth, context, s, capture);
}

Vec3 Renderer::shade(const ShadeSample &s, const Vec3 &dir, Context &context, int depth) const {
    const int object = context.object;
    Vec3 p = fromArray(s.worldPosition);
    // A unit normal (as most shaders leave it) needs no root and no division:
    // normalize() would return it unchanged.
    const Vec3 given = fromArray(s.normal);
    Vec3 n = dot(given, given) == 1.0 ? given : normalize(given);
    Vec3 ng = fromArray(s.geometricNormal);
    Vec3 c = fromArray(s.color);
    const Vec3 &view = context.view;
    // Gathered as white light and multiplied by the surface colour only at the end; the highlight
    // is kept apart, so it takes the light's colour and not the surface's.
    Vec3 diffuse = Vec3{1, 1, 1} * (scene_.ambient * s.diffuse);
    Vec3 specular;
    double exponent = objects_[object].specularExponents[static_cast<size_t>(context.surface + 1)];
    for (const RenderLight &l : scene_.lights) {
        Vec3 travel, k;
        // Starting just off the surface on the geometric normal's side also counts as near the
        // front in illuminate, so an answer the hook already asked for is reused.
        if (!illuminate(context, l.id, p + ng * kOffset, travel, k)) continue;
        Vec3 toLight = -travel;
        double nl = dot(n, toLight);
        if (nl <= 0) continue;
        // The flag drops the diffuse part alone; the light still adds its highlight below.
        if (!(l.flags & ZK_LIGHT_FLAG_NO_DIFFUSE)) diffuse = diffuse + k * (s.diffuse * nl);
        if (s.specular > 0) {
            Vec3 h = normalize(toLight + view);
            double nh = std::max(0.0, dot(n, h));
            specular = specular + k * (s.specular * std::pow(nh, exponent));
        }
    }
    Vec3 result = mul(c, diffuse) + c * s.luminosity + specular;
    // Ends the recursion: at maxDepth a mirror or transparent surface shows its own shading in
    // full. A surface with both sends two rays at each level.
    if (depth < scene_.maxDepth) {
        double mirror = std::clamp(s.mirror, 0.0, 1.0);
        if (mirror > 0) {
            Vec3 r = dir - n * (2 * dot(dir, n));
            result = result * (1 - mirror) + trace(p, r, depth + 1) * mirror;
        }
        double transparency = std::clamp(s.transparency, 0.0, 1.0);
        // Transparency is mixed over the mirrored result, and the ray goes on unbent. With both at
        // 0.5, the surface keeps 0.25, the reflection gets 0.25 and what lies behind gets 0.5.
        if (transparency > 0)
            result = result * (1 - transparency) + trace(p, dir, depth + 1) * transparency;
    }
    return result;
}

// Renders row y into out, which needs width x pixelFloats_ floats; nonFinite may be null, or else
// needs pixelFloats_ entries. A samples value below 1 counts as 1.
void Renderer::renderRow(int y, int width, int height, int samples, float *out,
                         std::vector<NonFinite> *nonFinite) const {
    int count = std::max(samples, 1);
    // The row's camera rays first, in a loop of their own whose divisions
    // and square roots overlap, rather than each waiting before its trace.
    std::vector<double> offsets(2 * static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) samplePosition(k, count, offsets[2 * k], offsets[2 * k + 1]);
    // The screen offsets, as primaryDirection computes them: across once
    // per column and sample for the whole image, up once per row.
    if (columnsWidth_ != width || columnsCount_ != count) {
        const double aspect = static_cast<double>(width) / height;
        columns_.resize(static_cast<size_t>(width) * count);
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < count; ++k)
                columns_[static_cast<size_t>(x) * count + k] =
                    (2 * (x + offsets[2 * k]) / width - 1) * half_ * aspect;
        columnsWidth_ = width;
        columnsCount_ = count;
    }
    std::vector<double> rows(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) rows[k] = (1 - 2 * (y + offsets[2 * k + 1]) / height) * half_;
    std::vector<Vec3> dirs(static_cast<size_t>(width) * count);
    for (int x = 0; x < width; ++x)
        for (int k = 0; k < count; ++k) {
            const size_t i = static_cast<size_t>(x) * count + k;
            dirs[i] = normalize(forward_ + right_ * columns_[i] + up_ * rows[k]);
        }
    // Camera samples go through in batches: first each one's ray query,
    // then each hit's sample filling, then the shaders and shading in
    // sample order.  The fillings' roots and divisions, which wait on
    // nothing but their own hit, then overlap instead of each following a
    // query; every sample's numbers are computed as before.
    constexpr size_t kBatch = 16;
    Hit hits[kBatch];
    bool found[kBatch];
    // Each filled sample points to the Context with the same index, so both arrays must stay in
    // place until the batch is shaded.
    Context contexts[kBatch];
    ShadeSample filled[kBatch];
    const Vec3 &camera = scene_.camera.position;
    const size_t total = dirs.size();
    // Kept outside the batch loop because a pixel can straddle two batches: with 5 samples, pixel
    // 3 holds samples 15 to 19 and the second batch starts at 16.
    PixelCapture capture;
    Vec3 sum;
    for (size_t first = 0; first < total; first += kBatch) {
        // The last batch may be shorter, as total need not be a multiple of 16.
        const size_t n = std::min(kBatch, total - first);
        for (size_t j = 0; j < n; ++j) found[j] = firstHit(camera, dirs[first + j], 0, hits[j]);
        for (size_t j = 0; j < n; ++j)
            if (found[j]) fillSample(hits[j], camera, dirs[first + j], contexts[j], filled[j]);
        for (size_t j = 0; j < n; ++j) {
            const size_t i = first + j;
            // Undoes the index x * count + k used for dirs: with 4 samples, i = 9 is sample 1 of
            // pixel 2.
            const int x = static_cast<int>(i / static_cast<size_t>(count)),
                      k = static_cast<int>(i % static_cast<size_t>(count));
            if (k == 0) {
                sum = Vec3{};
                // Without this, a pixel whose first sample meets nothing would write its channels
                // from an earlier pixel's hit.
                capture.hit = false;
            }
            // Channels come from a pixel's first sample alone and are not averaged, unlike the
            // colour.
            Vec3 c = found[j] ? shadeHit(hits[j], dirs[i], 0, contexts[j], filled[j],
                                         k == 0 && !channels_.empty() ? &capture : nullptr)
                              : scene_.background;
            // A shader's NaN must not blacken more than its own sample.
            for (int e = 0; e < 3; ++e)
                if (!std::isfinite(c[e])) {
                    c[e] = 0;
                    if (nonFinite) (*nonFinite)[static_cast<size_t>(e)].add(x, y);
                }
            sum = sum + c;
            if (k == count - 1) writePixel(x, y, count, sum, capture, out, nonFinite);
        }
    }
}

// Writes one finished pixel: the mean colour, then each channel in the order given to setChannels.
// Samples zeroed for not being finite still count in the mean, so they darken it.
void Renderer::writePixel(int x, int y, int count, Vec3 sum, const PixelCapture &capture,
                          float *out, std::vector<NonFinite> *nonFinite) const {
    float *pixel = out + static_cast<size_t>(x) * pixelFloats_;
    sum = sum * (1.0 / count);
    pixel[0] = static_cast<float>(sum.x);
    pixel[1] = static_cast<float>(sum.y);
    pixel[2] = static_cast<float>(sum.z);
    size_t at = 3;
    for (const Channel &channel : channels_) {
        const int n = channelComponents(channel.source);
        channelValues(channel, capture, pixel + at);
        // Channels that channelIsWhole accepts skip the finite check and keep their floats as
        // channelValues wrote them; in the others a value that is not finite becomes 0 and is
        // counted under its own float's index.
        if (!channelIsWhole(channel.source))
            for (int i = 0; i < n; ++i)
                if (!std::isfinite(pixel[at + static_cast<size_t>(i)])) {
                    pixel[at + static_cast<size_t>(i)] = 0;
                    if (nonFinite) (*nonFinite)[at + static_cast<size_t>(i)].add(x, y);
                }
        at += static_cast<size_t>(n);
    }
}

}  // namespace zkrender
