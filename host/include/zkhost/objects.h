// The object services: "LW Object Info" (mesh source, point and polygon
// counts of an object item), "LWObjectAccess" (mesh handle, counts,
// polygon records with 16-bit point indices) and "LWObjectHelp" (polygon
// normal), backed by the scene's objects.
//
// A mesh is built from an object the first time it is asked for and lives
// as long as the host, so handles a module keeps stay valid.  An object whose
// points cannot all be addressed by 16-bit indices (more than 65536 points)
// or with a polygon of more than 32767 points has no mesh (handle 0).
//
// Handles are checked in constant time, and each polygon's normal is
// computed once, when its mesh is built.
//
// The polygon normal is the unit vector along
// (P2 - P1) x (Pm - P1) of the polygon's rest points (P1 first, P2 second,
// Pm last), computed in double and rounded to single precision; a polygon
// of fewer than three points or of zero area gets (0, 0, 0).
#ifndef ZKHOST_OBJECTS_H
#define ZKHOST_OBJECTS_H

#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

#include "zk/host.h"
#include "zkhost/tables.h"

namespace zkhost {

class Host;

class ObjectServices {
  public:
    explicit ObjectServices(Host &host);
    ~ObjectServices();
    ObjectServices(const ObjectServices &) = delete;
    ObjectServices &operator=(const ObjectServices &) = delete;

    ObjectInfo *info() { return info_.get(); }
    ObjectAccess *access() { return access_.get(); }
    ObjectHelp *help() { return help_.get(); }

    // Forgets the built meshes (after the scene's geometry changed); handles
    // given out before become invalid and answer like no mesh.
    void reset();
    // Builds an object's mesh again from the scene where it stands: handles
    // given out before stay valid and answer the new geometry, as a host's
    // do when a mesh is edited while a module holds it.
    void rebuild(ItemId object);

    struct Mesh;

  private:
    Mesh *meshFor(ItemId object);
    static ObjectServices *current();
    static Mesh *known(void *handle);

    static void *meshSource(ItemId object);
    static int infoPointCount(ItemId object);
    static int infoPolygonCount(ItemId object);
    static MeshHandle mesh(void *source);
    static int meshPointCount(MeshHandle mesh);
    static int meshPolygonCount(MeshHandle mesh);
    static const PolygonRecord *polygon(MeshHandle mesh, int index);
    static void polygonNormal(const ObjectAccess *access, MeshHandle mesh,
                              const PolygonRecord *polygon, float normal[3]);

    Host &host_;
    SealedTable<ObjectInfo> info_;
    SealedTable<ObjectAccess> access_;
    SealedTable<ObjectHelp> help_;

    std::map<ItemId, std::unique_ptr<Mesh>> meshes_;
    std::unordered_set<const void *> handles_;  // every mesh of meshes_
    const Mesh *last_ = nullptr;                // the handle looked up last
};

}  // namespace zkhost

#endif
