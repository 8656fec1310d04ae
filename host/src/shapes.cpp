/*
 * Fills an Object with geometry, either generated from a shape name and a resolution or loaded
 * from an OBJ or glTF file. Both routes produce a Mesh, which meshToObject checks and hands over.
 * Beside them sits a table of registered sources by type name; builtInGeometry does not consult
 * it, so a caller looks there itself through registeredSource.
 */
#include "shapes.h"

#include <algorithm>
#include <map>

#include "zkhost/error.h"

namespace zkhost::sceneread {
namespace {

using geom::Mesh;

// PolygonRecord carries 16-bit point indices.
constexpr size_t kMaxPoints = 65535;
constexpr int kMaxResolution = 256;

const std::vector<std::string> kShapes = {"sphere", "plane", "cube", "cylinder", "torus"};

// A static inside the function is built on first use, so a source can be registered even while
// other files' globals are still being initialised.
std::map<std::string, RegisteredSource> &geometrySources() {
    static std::map<std::string, RegisteredSource> sources;
    return sources;
}

// The count is checked before the object is touched, so a refused mesh leaves it unchanged: 65535
// points pass, 65536 throw. Polygons and normals are moved out, so the mesh is spent afterwards.
void meshToObject(Mesh &mesh, Object &object, const std::string &where) {
    if (mesh.points.size() > kMaxPoints)
        throw Error(where + ": more than 65535 points (it has " +
                    std::to_string(mesh.points.size()) +
                    "), beyond what the object services index");
    object.points.clear();
    for (const geom::Vec3 &p : mesh.points) object.points.push_back({p.x, p.y, p.z});
    object.polygons = std::move(mesh.polygons);
    object.normals = std::move(mesh.normals);
}

// "scenes/a.json" gives "scenes", "a.json" gives ".", and "/a.json" gives an empty string, which
// still joins correctly as "/" plus the file.
std::string folderOf(const std::string &path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// A colon in second place counts as a drive letter, so "C:mesh.obj" is left as it stands too.
bool absolute(const std::string &path) {
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
           (path.size() > 1 && path[1] == ':');
}

}  // namespace

bool isShape(const std::string &type) {
    return std::find(kShapes.begin(), kShapes.end(), type) != kShapes.end();
}

bool isBuiltIn(const std::string &type) { return isShape(type) || type == "obj" || type == "gltf"; }

const RegisteredSource *registeredSource(const std::string &type) {
    auto source = geometrySources().find(type);
    // The pointer stays valid while other types are registered, since a map does not move its
    // entries; registering the same type again changes what it points to.
    return source == geometrySources().end() ? nullptr : &source->second;
}

std::vector<std::string> geometryTypes() {
    std::vector<std::string> known = kShapes;
    known.push_back("obj");
    known.push_back("gltf");
    for (const auto &entry : geometrySources()) known.push_back(entry.first);
    return known;
}

void builtInGeometry(ObjectReader &g, const std::string &type, Object &object,
                     const std::string &where, const std::string &sceneFile) {
    Mesh mesh;
    std::string error;
    if (type == "obj" || type == "gltf") {
        const Key file = g.take("file");
        g.finish();
        if (!file || !file->is_string())
            throw Error(where + ": \"" + type + "\" needs a \"" + file.name + "\"");
        std::string path = file->get<std::string>();
        // Relative to the scene file, so a scene and its meshes move together
        // (to the current folder for a scene read from standard input).
        const std::string folder = folderOf(sceneFile);
        // With the scene "scenes/a.json", "ball.obj" becomes "scenes/ball.obj"; with "a.json" it
        // stays "ball.obj".
        if (!path.empty() && !absolute(path) && folder != ".") path = folder + "/" + path;
        bool read =
            type == "obj" ? geom::loadObj(path, mesh, error) : geom::loadGltf(path, mesh, error);
        if (!read) throw Error(where + ": " + error);
    } else {
        const Key resolution = g.take("resolution");
        g.finish();
        int sides = 24;
        if (resolution) {
            long long v = toInteger(*resolution, resolution.at(where));
            // Checked while still a long long, so a huge value cannot wrap into range in the cast
            // to int.
            if (v < 1 || v > kMaxResolution)
                throw Error(resolution.at(where) + " must be 1 to " +
                            std::to_string(kMaxResolution));
            sides = static_cast<int>(v);
        }
        if (!geom::makeShape(type, sides, mesh, error)) throw Error(where + ": " + error);
    }
    meshToObject(mesh, object, where);
}

}  // namespace zkhost::sceneread

namespace zkhost {

void registerGeometrySource(const std::string &type, GeometrySource source,
                            std::vector<std::string> keys) {
    // A second registration under the same type replaces the first.
    sceneread::geometrySources()[type] = {std::move(source), std::move(keys)};
}

}  // namespace zkhost
