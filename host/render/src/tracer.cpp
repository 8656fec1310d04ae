#include "zkrender/tracer.h"

#include <embree3/rtcore.h>

#include <cmath>
#include <limits>

namespace zkrender {

namespace {
// One ray tracer device for the process, made on first use and never
// released: releasing a device lifts its one-thread limit on the task
// scheduler, which then starts a thread per core only to end them, in
// every render worker as it exits (the render waits for that) and at each
// frame of an animation.  One thread: a render job is one process, and
// the --jobs workers do the parallel work.  Null when it cannot be made.
RTCDevice sharedDevice() {
    static const RTCDevice device = rtcNewDevice("threads=1");
    return device;
}
}  // namespace

struct Tracer::Impl {
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    ~Impl() {
        if (scene) rtcReleaseScene(scene);
    }
};

Tracer::Tracer() : impl_(new Impl) {}
Tracer::~Tracer() = default;

// Robust traversal is kept: without it rays slip through the edges two
// triangles share (a few pixels of the gallery change, and shadows leak),
// for about 15 % faster queries.
int Tracer::sceneFlags() { return RTC_SCENE_FLAG_ROBUST; }

bool Tracer::build(const RenderScene &scene, std::string &error) {
    impl_.reset(new Impl);
    world_.clear();
    records_.clear();
    impl_->device = sharedDevice();
    if (!impl_->device) {
        error = "cannot start the ray tracer";
        return false;
    }
    impl_->scene = rtcNewScene(impl_->device);
    rtcSetSceneFlags(impl_->scene, static_cast<RTCSceneFlags>(sceneFlags()));
    for (size_t i = 0; i < scene.objects.size(); ++i) {
        const RenderObject &o = scene.objects[i];
        std::vector<Vec3> pts;
        pts.reserve(o.deformed.size());
        for (const Vec3 &p : o.deformed) pts.push_back(o.toWorld(p));
        Triangulation t = triangulate(o.rest.points, o.rest.polygons);
        RTCGeometry g = rtcNewGeometry(impl_->device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto *vb = static_cast<float *>(rtcSetNewGeometryBuffer(
            g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), pts.size()));
        auto *ib = static_cast<unsigned *>(
            rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                    3 * sizeof(unsigned), t.polygonOf.size()));
        if (!vb || !ib) {
            rtcReleaseGeometry(g);
            error = "ray tracer: out of memory";
            return false;
        }
        for (size_t k = 0; k < pts.size(); ++k) {
            vb[3 * k] = static_cast<float>(pts[k].x);
            vb[3 * k + 1] = static_cast<float>(pts[k].y);
            vb[3 * k + 2] = static_cast<float>(pts[k].z);
        }
        for (size_t k = 0; k < t.triangles.size(); ++k)
            ib[k] = static_cast<unsigned>(t.triangles[k]);
        rtcCommitGeometry(g);
        rtcAttachGeometryByID(impl_->scene, g, static_cast<unsigned>(i));
        rtcReleaseGeometry(g);
        std::vector<TriangleRecord> records(t.polygonOf.size());
        for (size_t k = 0; k < records.size(); ++k) {
            for (size_t c = 0; c < 3; ++c) {
                records[k].points[c] = t.triangles[3 * k + c];
                records[k].corners[c] = t.corners[3 * k + c];
            }
            records[k].polygon = t.polygonOf[k];
        }
        world_.push_back(std::move(pts));
        records_.push_back(std::move(records));
    }
    rtcCommitScene(impl_->scene);
    if (rtcGetDeviceError(impl_->device) != RTC_ERROR_NONE) {
        error = "ray tracer: cannot build the scene";
        return false;
    }
    return true;
}

namespace {
// The ray tracer asserts on a ray whose origin or direction has a component
// beyond about 1.8e18 or not a number.  The scene's numbers are bounded far
// below, but deformers and transforms multiply them: such a ray meets
// nothing instead.
bool traceable(const Vec3 &org, const Vec3 &dir) {
    constexpr double kLimit = 1e18;
    for (double c : {org.x, org.y, org.z, dir.x, dir.y, dir.z})
        if (!(std::fabs(c) <= kLimit)) return false;
    return true;
}

void setRay(RTCRay &r, const Vec3 &org, const Vec3 &dir, double tnear, double tfar) {
    r.org_x = static_cast<float>(org.x);
    r.org_y = static_cast<float>(org.y);
    r.org_z = static_cast<float>(org.z);
    r.dir_x = static_cast<float>(dir.x);
    r.dir_y = static_cast<float>(dir.y);
    r.dir_z = static_cast<float>(dir.z);
    r.tnear = static_cast<float>(tnear);
    // A limit beyond the range of float becomes infinity explicitly, since converting it would be
    // undefined.
    r.tfar = tfar >= static_cast<double>(std::numeric_limits<float>::max())
                 ? std::numeric_limits<float>::infinity()
                 : static_cast<float>(tfar);
    r.time = 0;
    r.mask = 0xFFFFFFFFu;
    r.id = 0;
    r.flags = 0;
}
}  // namespace

bool Tracer::intersect(const Vec3 &org, const Vec3 &dir, double tnear, double tfar,
                       Hit &hit) const {
    if (recorder_) recorder_->push_back({org, dir, tnear, tfar, false});
    if (!impl_->scene || !(tfar > tnear) || !traceable(org, dir)) return false;
    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    RTCRayHit rh;
    setRay(rh.ray, org, dir, tnear, tfar);
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(impl_->scene, &ctx, &rh);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return false;
    hit.object = static_cast<int>(rh.hit.geomID);
    hit.triangle = static_cast<int>(rh.hit.primID);
    hit.u = rh.hit.u;
    hit.v = rh.hit.v;
    hit.distance = rh.ray.tfar;
    return true;
}

bool Tracer::occluded(const Vec3 &org, const Vec3 &dir, double tnear, double tfar, int self,
                      double selfGap) const {
    if (recorder_) recorder_->push_back({org, dir, tnear, tfar, true});
    if (!impl_->scene || !(tfar > tnear) || !traceable(org, dir)) return false;
    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    RTCRay r;
    setRay(r, org, dir, tnear, tfar);
    rtcOccluded1(impl_->scene, &ctx, &r);
    bool any = r.tfar < 0;  // Embree marks an occluded ray with tfar = -inf
    // Nothing at all on the way: no need to look at what is.
    if (!any || self < 0 || !(selfGap > 0)) return any;
    // Step past the near hits on `self`.  Bounded, so a ray that grazes many
    // of its triangles cannot loop for long.
    double from = tnear;
    Hit h;
    for (int step = 0; step < 64; ++step) {
        if (!intersect(org, dir, from, tfar, h)) return false;
        if (h.object != self || h.distance >= selfGap) return true;
        from = h.distance + 1e-4;
    }
    return false;
}

}  // namespace zkrender
