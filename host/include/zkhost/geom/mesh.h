// Polygon meshes of scene objects: generated shapes, OBJ and glTF files,
// normals, and the triangulation the preview renderer traces.
#ifndef ZKHOST_GEOM_MESH_H
#define ZKHOST_GEOM_MESH_H

#include <string>
#include <vector>

#include "zkhost/geom/vec.h"

namespace zkhost::geom {

// Points and polygons (point indices, counter-clockwise seen from the front,
// so (p1 - p0) x (p2 - p0) points outward).  Quads stay quads: a polygon's
// index is what the shaders see as polygonIndex.
struct Mesh {
    std::vector<Vec3> points;
    std::vector<std::vector<int>> polygons;
    // Normals a file gives, one per polygon corner (object space, unit);
    // empty when the file gives none for every corner.
    std::vector<std::vector<Vec3>> normals;
    // The named surfaces a file gives its polygons (OBJ "usemtl" groups,
    // glTF materials), in the order first met, and per polygon the index of
    // its surface, -1 for a polygon the file names none for.  Both empty
    // when the file names no surface.
    std::vector<std::string> surfaces;
    std::vector<int> surfaceOf;
};

// Generated shapes, all centred on the origin.  resolution is the number of
// segments around (sphere, cylinder, torus) or along each edge (plane, cube);
// values below the shape's minimum are raised to it.
Mesh makeSphere(int resolution);    // radius 1; triangles at the poles, quads elsewhere
Mesh makePlane(int resolution);     // 2 x 2 in the XZ plane, facing +Y
Mesh makeCube(int resolution);      // edge 2, faces with points of their own
Mesh makeCylinder(int resolution);  // radius 1, height 2 along Y, capped by triangle fans
Mesh makeTorus(int resolution);     // ring radius 1, tube radius 0.35, about Y

// Builds a shape by name ("sphere", "plane", "cube", "cylinder", "torus");
// false with error set for an unknown name.
bool makeShape(const std::string &name, int resolution, Mesh &out, std::string &error);

// Reads the polygons of an OBJ file (every group, faces as written), its
// "vn" normals when every face corner names one, and the "usemtl" names as
// surfaces (no material file is read).  False with a
// one-line error for a missing or malformed file.
bool loadObj(const std::string &path, Mesh &out, std::string &error);

// Reads the triangles of a glTF 2.0 file (.gltf with its buffers, or .glb)
// of the default scene (else the first), every node's meshes placed by the
// node transforms, with NORMAL attributes when every primitive has them.
// Each material a primitive uses is a surface, named by the material's
// name ("material N" when it has none); a primitive without one has none.
bool loadGltf(const std::string &path, Mesh &out, std::string &error);

// The largest magnitude of a point coordinate read from a file: far inside
// what single-precision rays take.
constexpr double kMaxCoordinate = 1e15;

// Checks that every index is in range, every polygon has at least three
// points and, when there are normals, one per corner (and, when there are
// surfaces, one valid surface index or -1 per polygon), and that every
// coordinate is a finite number within kMaxCoordinate; false with error
// naming the first bad polygon or point.
bool validateMesh(const Mesh &mesh, std::string &error);

// Area-weighted unit normal of one polygon (Newell's method, robust for
// non-planar quads); zero for a degenerate polygon.
Vec3 polygonNormal(const std::vector<Vec3> &points, const std::vector<int> &polygon);

// Per-point normals: the sum of the area-weighted normals of the polygons
// that use the point, made unit length.  Unused points get (0, 0, 0).
std::vector<Vec3> pointNormals(const std::vector<Vec3> &points,
                               const std::vector<std::vector<int>> &polygons);

// The triangles the preview renderer traces.  triangles holds three point
// indices per triangle, corners their places in the polygon, and polygonOf
// the index of the polygon each triangle came from.  A convex polygon is a
// fan from its first point (corner 0), as it always was; any other is cut
// by ear clipping in the plane of its Newell normal, so a concave n-gon, or
// a ring joined to its hole by a slit of two coincident edges, covers
// exactly its own area.  Every triangle turns the way its polygon does.
struct Triangulation {
    std::vector<int> triangles;
    std::vector<int> corners;
    std::vector<int> polygonOf;
};
Triangulation triangulate(const std::vector<Vec3> &points,
                          const std::vector<std::vector<int>> &polygons);

}  // namespace zkhost::geom

#endif
