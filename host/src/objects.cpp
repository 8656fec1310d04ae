/*
 * Answers modules' questions about object geometry through three tables of static functions.
 * meshFor() copies an object's geometry on first request and registers the copy's address in
 * handles_; meshSource() gives that address out. The mesh functions pass whatever handle they
 * receive through known(), which accepts registered addresses only. Having no object of their own,
 * the static functions start from the current Host and answer null or zero without one. reset()
 * ends all handles, while rebuild() renews a mesh at the same address.
 */
#include "zkhost/objects.h"

#include <math.h>
#include <string.h>

#include <array>
#include <functional>

#include "zkhost/host.h"

namespace zkhost {

// `polygons` points into `indices`, so `indices` must not reallocate once records exist. When
// `usable` is false, the indices, polygons and normals are empty.
struct ObjectServices::Mesh {
    bool usable = false;
    int pointCount = 0;
    std::vector<Vec3> rest;
    std::vector<uint16_t> indices;
    std::vector<PolygonRecord> polygons;
    std::vector<std::array<float, 3>> normals;  // per polygon record
};

namespace {

// The unit vector along (P2 - P1) x (Pm - P1), in double, rounded to single
// precision; zero for fewer than three points, zero area, or an index
// beyond the points.
std::array<float, 3> normalOf(const std::vector<Vec3> &rest, const PolygonRecord &polygon) {
    std::array<float, 3> normal = {0.0f, 0.0f, 0.0f};
    if (polygon.pointCount < 3 || !polygon.points) return normal;
    // Every index is checked, though only the first two and the last are used.
    for (int i = 0; i < polygon.pointCount; ++i)
        if (polygon.points[i] >= rest.size()) return normal;
    const Vec3 &p1 = rest[polygon.points[0]];
    const Vec3 &p2 = rest[polygon.points[1]];
    const Vec3 &pm = rest[polygon.points[polygon.pointCount - 1]];
    // For the square (0,0,0), (1,0,0), (1,1,0), (0,1,0), a is (1,0,0) and b is (0,1,0), which
    // gives the normal (0,0,1).
    double a[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
    double b[3] = {pm[0] - p1[0], pm[1] - p1[1], pm[2] - p1[2]};
    double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    double length = sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Written as a negation so that a NaN length also yields the zero normal.
    if (!(length > 0)) return normal;
    for (int i = 0; i < 3; ++i) normal[i] = static_cast<float>(n[i] / length);
    return normal;
}
}  // namespace

ObjectServices::ObjectServices(Host &host)
    : host_(host),
      info_(ZK_GLOBAL_OBJECT_INFO,
            [] {
                ObjectInfo table;
                // Clears the table first, so an entry not set below reads as zero.
                memset(&table, 0, sizeof table);
                table.meshSource = &ObjectServices::meshSource;
                table.pointCount = &ObjectServices::infoPointCount;
                table.polygonCount = &ObjectServices::infoPolygonCount;
                return table;
            }()),
      access_(ZK_GLOBAL_OBJECT_ACCESS,
              [] {
                  ObjectAccess table;
                  memset(&table, 0, sizeof table);
                  table.mesh = &ObjectServices::mesh;
                  table.pointCount = &ObjectServices::meshPointCount;
                  table.polygonCount = &ObjectServices::meshPolygonCount;
                  table.polygon = &ObjectServices::polygon;
                  return table;
              }()),
      help_(ZK_GLOBAL_OBJECT_HELP, [] {
          ObjectHelp table;
          memset(&table, 0, sizeof table);
          table.polygonNormal = &ObjectServices::polygonNormal;
          return table;
      }()) {}

// Defined here because destroying the meshes needs the complete Mesh type.
ObjectServices::~ObjectServices() = default;

void ObjectServices::reset() {
    meshes_.clear();
    handles_.clear();
    // known() accepts last_ without consulting handles_, so leaving it set would let a freed mesh
    // through.
    last_ = nullptr;
}

// Keeps the Mesh address, so handles a module already holds show the new geometry. Polygon records
// obtained earlier do not survive, as their vector is replaced. An object never built, or gone
// from the scene, is left alone.
void ObjectServices::rebuild(ItemId object) {
    auto found = meshes_.find(object);
    if (found == meshes_.end() || !found->second || !host_.scene().object(object)) return;
    std::unique_ptr<Mesh> kept = std::move(found->second);  // the slot is built afresh
    Mesh *built = meshFor(object);
    // Moving the vectors keeps their storage, so the records stay valid.
    *kept = std::move(*built);
    handles_.erase(built);  // never given out, and gone below
    // Destroys the temporary mesh. The kept address is still in handles_ from its first build.
    meshes_[object] = std::move(kept);
}

ObjectServices *ObjectServices::current() {
    Host *host = Host::current();
    return host ? &host->objects() : nullptr;
}

ObjectServices::Mesh *ObjectServices::meshFor(ItemId id) {
    const Object *object = host_.scene().object(id);
    // Returns before meshes_[id], which would otherwise add an empty slot for an unknown object.
    if (!object) return nullptr;
    auto &slot = meshes_[id];
    if (!slot) {
        slot = std::make_unique<Mesh>();
        Mesh &m = *slot;
        m.rest = object->points;
        m.pointCount = static_cast<int>(object->points.size());
        // Indices are stored in 16 bits, so 65536 points (0 to 65535) is the most that fits; a
        // polygon's corner count is a signed 16-bit number, at most 32767.
        bool fits = object->points.size() <= 65536;
        for (const auto &polygon : object->polygons) fits = fits && polygon.size() <= 32767;
        if (fits) {
            size_t total = 0;
            for (const auto &polygon : object->polygons) total += polygon.size();
            m.indices.reserve(total);  // no reallocation: the records point into it
            for (const auto &polygon : object->polygons) {
                PolygonRecord record;
                // Taken before the corners are added, so it is where they will start: after a
                // triangle, a following quad starts at index 3.
                record.points = m.indices.data() + m.indices.size();
                record.pointCount = static_cast<int16_t>(polygon.size());
                for (int index : polygon) m.indices.push_back(static_cast<uint16_t>(index));
                m.polygons.push_back(record);
            }
            m.usable = true;
        }
        // One normal per record in the same order; polygonNormal() relies on the shared index.
        m.normals.reserve(m.polygons.size());
        for (const PolygonRecord &record : m.polygons)
            m.normals.push_back(normalOf(m.rest, record));
        handles_.insert(slot.get());
    }
    return slot.get();
}

// Only handles this host gave out are looked into.  A module asks about
// one mesh many times in a row, so the last one answers first.
ObjectServices::Mesh *ObjectServices::known(void *handle) {
    ObjectServices *self = current();
    if (!self || !handle) return nullptr;
    if (handle != self->last_) {
        if (!self->handles_.count(handle)) return nullptr;
        self->last_ = static_cast<const Mesh *>(handle);
    }
    return static_cast<Mesh *>(handle);
}

// An object too large for the records still gets a non-null source; mesh() is what turns it down.
void *ObjectServices::meshSource(ItemId object) {
    ObjectServices *self = current();
    return self ? self->meshFor(object) : nullptr;
}

// Reads the scene without building a mesh, so it gives the true count even where meshPointCount()
// gives 0 for an unusable mesh.
int ObjectServices::infoPointCount(ItemId id) {
    Host *host = Host::current();
    const Object *object = host ? host->scene().object(id) : nullptr;
    return object ? static_cast<int>(object->points.size()) : 0;
}

int ObjectServices::infoPolygonCount(ItemId id) {
    Host *host = Host::current();
    const Object *object = host ? host->scene().object(id) : nullptr;
    return object ? static_cast<int>(object->polygons.size()) : 0;
}

MeshHandle ObjectServices::mesh(void *source) {
    Mesh *m = known(source);
    return m && m->usable ? m : nullptr;
}

int ObjectServices::meshPointCount(MeshHandle handle) {
    Mesh *m = known(handle);
    return m && m->usable ? m->pointCount : 0;
}

int ObjectServices::meshPolygonCount(MeshHandle handle) {
    Mesh *m = known(handle);
    return m && m->usable ? static_cast<int>(m->polygons.size()) : 0;
}

// The record stays valid until the object is rebuilt or the services are reset.
const PolygonRecord *ObjectServices::polygon(MeshHandle handle, int index) {
    Mesh *m = known(handle);
    if (!m || !m->usable || index < 0 || static_cast<size_t>(index) >= m->polygons.size())
        return nullptr;
    return &m->polygons[static_cast<size_t>(index)];
}

void ObjectServices::polygonNormal(const ObjectAccess *, MeshHandle handle,
                                   const PolygonRecord *polygon, float normal[3]) {
    if (!normal) return;
    // Set first, so every refusal below leaves a zero normal rather than old contents.
    normal[0] = normal[1] = normal[2] = 0.0f;
    Mesh *m = known(handle);
    if (!m || !m->usable || !polygon || m->polygons.empty()) return;
    // Only records of this mesh, each computed when the mesh was built.
    std::less<const PolygonRecord *> before;
    const PolygonRecord *first = m->polygons.data();
    // std::less orders unrelated pointers consistently, which a plain < does not promise.
    if (before(polygon, first) || !before(polygon, first + m->polygons.size())) return;
    // Subtracts integers because the pointer may fall inside a record. If a record took 16 bytes,
    // offset 32 would select normal 2 and offset 40 would be refused.
    uintptr_t offset = reinterpret_cast<uintptr_t>(polygon) - reinterpret_cast<uintptr_t>(first);
    if (offset % sizeof(PolygonRecord)) return;
    const std::array<float, 3> &n = m->normals[offset / sizeof(PolygonRecord)];
    for (int i = 0; i < 3; ++i) normal[i] = n[i];
}

}  // namespace zkhost
