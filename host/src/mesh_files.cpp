// Mesh files: OBJ through tinyobjloader, glTF 2.0 through tinygltf.  Both
// libraries are compiled here from their headers, so every target (the
// 32-bit Windows build too) reads the same files the same way.
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>

// Only geometry is read: images are neither decoded nor written.
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "zkhost/error.h"
#include "zkhost/geom/mesh.h"
#include "zkhost/io.h"

namespace zkhost::geom {

namespace {

// Drops trailing line ends before turning inner ones into blanks, so a message such as "a\nb\n"
// becomes "a b" with no blank at its end.
std::string oneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    for (char &c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

// The whole file, read as every input is (the system's reason when it
// cannot be, a folder named as one); false with `error` set otherwise.
bool readFile(const std::string &path, const char *what, std::string &text, std::string &error) {
    // Only Error becomes a false return; another kind of exception passes through to the caller.
    try {
        // "-" names standard input only on the command line: here it is a file.
        text = readInput(isStandardStream(path) ? "./-" : path, what);
    } catch (const Error &e) {
        error = e.what();
        return false;
    }
    if (text.empty()) {
        error = path + ": " + what + " is empty";
        return false;
    }
    return true;
}

// Last step of both loaders. `out` is assigned only after the checks have passed, so a load that
// fails leaves the caller's mesh as it was; on success `m` has been moved from. What validateMesh
// writes to `error` gets the path put in front.
bool finish(Mesh &m, const std::string &path, const char *kind, Mesh &out, std::string &error) {
    if (m.polygons.empty()) {
        error = path + ": " + kind + " file has no faces";
        return false;
    }
    if (!validateMesh(m, error)) {
        error = path + ": " + error;
        return false;
    }
    out = std::move(m);
    return true;
}

}  // namespace

// Parses the text in memory, then copies points, faces and, if every corner has one, normals. The
// faces of all shapes go into one mesh, since they index one shared point list.
bool loadObj(const std::string &path, Mesh &out, std::string &error) {
    tinyobj::ObjReaderConfig config;
    config.triangulate = false;  // keep quads as quads
    config.vertex_color = false;
    std::string text;
    if (!readFile(path, "OBJ file", text, error)) return false;
    tinyobj::ObjReader reader;
    // The second argument is the material text: it is empty, so a material library named in the
    // file is not opened.
    if (!reader.ParseFromString(text, "", config)) {
        std::string why = oneLine(reader.Error());
        error = path + ": cannot read OBJ file" + (why.empty() ? std::string() : ": " + why);
        return false;
    }
    const auto &attrib = reader.GetAttrib();
    Mesh m;
    // Coordinates come as one flat x, y, z list. Keeping its order makes vertex_index k name
    // m.points[k], so the corner indices below are used unchanged.
    for (size_t i = 0; i + 2 < attrib.vertices.size(); i += 3)
        m.points.push_back({attrib.vertices[i], attrib.vertices[i + 1], attrib.vertices[i + 2]});
    // A face corner without a normal, or one naming none that exists,
    // leaves the whole mesh to the computed normals: mixing the two would
    // shade one face by the file and its neighbour by the shape.
    bool normals = !attrib.normals.empty();
    size_t normalCount = attrib.normals.size() / 3;
    for (const auto &shape : reader.GetShapes()) {
        // A shape's corner indices lie in one flat list, so a face starts at the sum of the sizes
        // before it: faces of 4, 3 and 4 corners start at 0, 4 and 7.
        size_t offset = 0;
        for (size_t f = 0; f < shape.mesh.num_face_vertices.size(); ++f) {
            size_t count = shape.mesh.num_face_vertices[f];
            std::vector<int> poly;
            std::vector<Vec3> corner;
            for (size_t k = 0; k < count; ++k) {
                const tinyobj::index_t &index = shape.mesh.indices[offset + k];
                poly.push_back(index.vertex_index);
                int n = index.normal_index;
                // The library gives -1 for a corner without a normal. The flag never turns true
                // again, so one such corner decides for the whole file.
                if (n < 0 || static_cast<size_t>(n) >= normalCount) {
                    normals = false;
                } else if (normals) {
                    const float *v = &attrib.normals[3 * static_cast<size_t>(n)];
                    corner.push_back(normalize(Vec3{v[0], v[1], v[2]}));
                }
            }
            offset += count;
            m.polygons.push_back(std::move(poly));
            // While the flag holds, m.normals has one entry per polygon, in the same order. Once
            // it drops, the list stops growing and is cleared after the loops.
            if (normals) m.normals.push_back(std::move(corner));
        }
    }
    if (!normals) m.normals.clear();
    return finish(m, path, "OBJ", out, error);
}

namespace {

// An accessor's elements as doubles, `width` components each; false for a
// layout this reader does not take (sparse, outside its buffer).
bool readAccessor(const tinygltf::Model &model, int index, int width, std::vector<double> &values,
                  std::string &error) {
    if (index < 0 || static_cast<size_t>(index) >= model.accessors.size()) {
        error = "accessor " + std::to_string(index) + " does not exist";
        return false;
    }
    const tinygltf::Accessor &a = model.accessors[index];
    std::string at = "accessor " + std::to_string(index);
    if (a.sparse.isSparse) {
        error = at + " is sparse, which is not read";
        return false;
    }
    int components = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type));
    // Callers index the result by the width they ask for: 3 for positions and normals, 1 for
    // indices. Another width would misplace every element after the first.
    if (components != width) {
        error =
            at + " has " + std::to_string(components) + " components, not " + std::to_string(width);
        return false;
    }
    // These zeros are already the answer for an accessor without a buffer view; otherwise the loop
    // below overwrites them.
    values.assign(a.count * static_cast<size_t>(width), 0.0);
    if (a.bufferView < 0) return true;  // all zero
    if (static_cast<size_t>(a.bufferView) >= model.bufferViews.size()) {
        error = at + ": its buffer view does not exist";
        return false;
    }
    const tinygltf::BufferView &view = model.bufferViews[a.bufferView];
    if (view.buffer < 0 || static_cast<size_t>(view.buffer) >= model.buffers.size()) {
        error = at + ": its buffer does not exist";
        return false;
    }
    const std::vector<unsigned char> &data = model.buffers[view.buffer].data;
    int size = tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(a.componentType));
    // The view's own stride, or the packed element size when the view states none; -1 when the
    // stride is not acceptable.
    int stride = a.ByteStride(view);
    if (size <= 0 || stride <= 0) {
        error = at + ": unknown component type or stride";
        return false;
    }
    size_t start = view.byteOffset + a.byteOffset;
    // With no elements there is no last one, and count - 1 would wrap around.
    if (a.count > 0) {
        // One past the last byte read. The final element needs its own bytes, not a full stride: 4
        // float triples at stride 24 from offset 0 end at 3 * 24 + 12 = 84, not 96.
        size_t last =
            start + (a.count - 1) * static_cast<size_t>(stride) + static_cast<size_t>(size) * width;
        // The end must lie within both the buffer's actual bytes and the view's stated length,
        // because the loop below reads without further checks.
        if (last > data.size() || last > view.byteOffset + view.byteLength) {
            error = at + " reaches past the end of its buffer";
            return false;
        }
    }
    for (size_t i = 0; i < a.count; ++i)
        for (int c = 0; c < width; ++c) {
            const unsigned char *p = data.data() + start + i * stride + c * size;
            double v = 0;
            switch (a.componentType) {
                case TINYGLTF_COMPONENT_TYPE_FLOAT: {
                    float f;
                    // Copied bytewise because nothing here guarantees that `p` is aligned for a
                    // float; the 16-bit and 32-bit cases do the same.
                    memcpy(&f, p, sizeof f);
                    v = f;
                    break;
                }
                case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
                    v = *p;
                    break;
                case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
                    uint16_t s;
                    memcpy(&s, p, sizeof s);
                    v = s;
                    break;
                }
                case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
                    uint32_t u;
                    memcpy(&u, p, sizeof u);
                    v = u;
                    break;
                }
                default:
                    error =
                        at + ": component type " + std::to_string(a.componentType) + " is not read";
                    return false;
            }
            values[i * width + c] = v;
        }
    return true;
}

// Column-major 4x4, as glTF stores it.
using Matrix = std::array<double, 16>;

// Gives a * b, which applied to a column vector does b first, then a. Entry (row, col) is at col *
// 4 + row, so the translation sits in elements 12 to 14.
Matrix multiply(const Matrix &a, const Matrix &b) {
    Matrix r{};
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += a[k * 4 + row] * b[col * 4 + k];
            r[col * 4 + row] = s;
        }
    return r;
}

// A node with a full 16-element matrix uses that, and its translation, rotation and scale are not
// looked at. Otherwise each of the three that is absent keeps its neutral value, so a bare node
// gives the identity.
Matrix nodeMatrix(const tinygltf::Node &node) {
    Matrix m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (node.matrix.size() == 16) {
        for (int i = 0; i < 16; ++i) m[i] = node.matrix[i];
        return m;
    }
    // Translation * rotation * scale.
    double t[3] = {0, 0, 0}, s[3] = {1, 1, 1}, q[4] = {0, 0, 0, 1};
    if (node.translation.size() == 3)
        for (int i = 0; i < 3; ++i) t[i] = node.translation[i];
    if (node.scale.size() == 3)
        for (int i = 0; i < 3; ++i) s[i] = node.scale[i];
    if (node.rotation.size() == 4)
        for (int i = 0; i < 4; ++i) q[i] = node.rotation[i];
    // The quaternion is stored x, y, z, w, and the formula relies on unit length. A quarter turn
    // about z, (0, 0, 0.7071, 0.7071), gives (0, 1, 0) as the first column: x turns into y.
    double x = q[0], y = q[1], z = q[2], w = q[3];
    double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                      {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                      {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    // Scaling whole columns makes the scale act before the rotation.
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row) m[col * 4 + row] = r[row][col] * s[col];
    for (int row = 0; row < 3; ++row) m[12 + row] = t[row];
    return m;
}

// A strip's or fan's triangles as a list, each turning the way its first does.
std::vector<double> triangleList(const std::vector<double> &in, int mode) {
    // Indices 0 1 2 3 4 give 0 1 2, 2 1 3, 2 3 4 as a strip, where every second triangle has its
    // first two swapped, and 0 1 2, 0 2 3, 0 3 4 as a fan. Fewer than three indices give nothing.
    std::vector<double> out;
    for (size_t i = 2; i < in.size(); ++i) {
        if (mode == TINYGLTF_MODE_TRIANGLE_FAN)
            out.insert(out.end(), {in[0], in[i - 1], in[i]});
        else if (i % 2 == 0)
            out.insert(out.end(), {in[i - 2], in[i - 1], in[i]});
        else
            out.insert(out.end(), {in[i - 1], in[i - 2], in[i]});
    }
    return out;
}

// Walks the node tree and gathers all triangles into one mesh, with each node's transform already
// applied to the points. `normals` only ever goes from true to false. After a false return `mesh`
// may be partly filled, and `error` lacks the path, which loadGltf adds.
struct GltfReader {
    const tinygltf::Model &model;
    Mesh mesh;
    bool normals = true;
    std::string error;

    bool node(int index, const Matrix &parent, int depth) {
        if (index < 0 || static_cast<size_t>(index) >= model.nodes.size()) {
            error = "node " + std::to_string(index) + " does not exist";
            return false;
        }
        // This is what ends the recursion when a node is its own descendant. Roots start at depth
        // 0, so 65 levels pass and the next is refused.
        if (depth > 64) {
            error = "nodes nested deeper than 64 (a cycle?)";
            return false;
        }
        const tinygltf::Node &n = model.nodes[index];
        Matrix m = multiply(parent, nodeMatrix(n));
        // A mesh used by several nodes is added again for each, under that node's transform.
        if (n.mesh >= 0 && !addMesh(n.mesh, m)) return false;
        for (int child : n.children)
            if (!node(child, m, depth + 1)) return false;
        return true;
    }

    // Only the upper bound of `index` is tested, so callers must not pass a negative one: node()
    // filters them out and loadGltf counts from 0.
    bool addMesh(int index, const Matrix &m) {
        if (static_cast<size_t>(index) >= model.meshes.size()) {
            error = "mesh " + std::to_string(index) + " does not exist";
            return false;
        }
        // Normals go by the inverse transpose of the upper 3x3.
        Mat3 linear;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) linear.m[row][col] = m[col * 4 + row];
        // The plain matrix would tilt normals off the surface under uneven scale. With scale (2,
        // 1, 1) the direction (1, 1, 0) becomes (0.5, 1, 0) here, before it is normalized again.
        Mat3 normalMatrix = linear.inverse().transposed();
        for (const tinygltf::Primitive &p : model.meshes[index].primitives) {
            if (p.mode != TINYGLTF_MODE_TRIANGLES && p.mode != TINYGLTF_MODE_TRIANGLE_STRIP &&
                p.mode != TINYGLTF_MODE_TRIANGLE_FAN)
                continue;  // points and lines have no faces
            auto position = p.attributes.find("POSITION");
            if (position == p.attributes.end()) continue;
            std::vector<double> points, normal, indices;
            if (!readAccessor(model, position->second, 3, points, error)) return false;
            auto n = p.attributes.find("NORMAL");
            if (n == p.attributes.end()) {
                // One primitive without normals settles it for the whole file: loadGltf then
                // clears all that were collected.
                normals = false;
            } else if (!readAccessor(model, n->second, 3, normal, error)) {
                return false;
            }
            size_t count = points.size() / 3;
            if (p.indices >= 0) {
                if (!readAccessor(model, p.indices, 1, indices, error)) return false;
            } else {
                // Without an index list the points are taken in stored order; writing that order
                // out lets the code below treat both cases alike.
                for (size_t i = 0; i < count; ++i) indices.push_back(static_cast<double>(i));
            }
            if (p.mode != TINYGLTF_MODE_TRIANGLES) indices = triangleList(indices, p.mode);
            // A primitive's indices count from its own first point. After 8 earlier points, its
            // index 2 is point 10 of the mesh.
            int base = static_cast<int>(mesh.points.size());
            std::vector<Vec3> pointNormal;
            for (size_t i = 0; i < count; ++i) {
                Vec3 v{points[3 * i], points[3 * i + 1], points[3 * i + 2]};
                Vec3 w;
                for (int row = 0; row < 3; ++row)
                    w[row] = m[row] * v.x + m[4 + row] * v.y + m[8 + row] * v.z + m[12 + row];
                mesh.points.push_back(w);
                if (normal.size() == points.size())
                    pointNormal.push_back(normalize(
                        normalMatrix * Vec3{normal[3 * i], normal[3 * i + 1], normal[3 * i + 2]}));
            }
            for (size_t t = 0; t + 2 < indices.size(); t += 3) {
                std::vector<int> poly;
                std::vector<Vec3> corner;
                for (size_t k = 0; k < 3; ++k) {
                    double i = indices[t + k];
                    // Tested before the index is narrowed to int or used to read pointNormal. The
                    // comparison is exact, since a double holds every 32-bit integer.
                    if (i >= static_cast<double>(count)) {
                        error = "mesh " + std::to_string(index) + ": index " +
                                std::to_string(static_cast<long long>(i)) + " beyond its " +
                                std::to_string(count) + " points";
                        return false;
                    }
                    poly.push_back(base + static_cast<int>(i));
                    if (!pointNormal.empty()) corner.push_back(pointNormal[static_cast<size_t>(i)]);
                }
                mesh.polygons.push_back(std::move(poly));
                // Pushed even when `corner` is empty, to keep normals and polygons in step across
                // primitives.
                mesh.normals.push_back(std::move(corner));
            }
            // Counts the points of all meshes added so far, so a file that places one large mesh
            // many times is stopped early and `base` stays well within an int.
            if (mesh.points.size() > 1000000) {
                error = "more than a million points";
                return false;
            }
        }
        return true;
    }
};

// Reports success without touching the image, so a file with textures still loads for its
// geometry.
bool skipImage(tinygltf::Image *, const int, std::string *, std::string *, int, int,
               const unsigned char *, int, void *) {
    return true;
}

// The file callbacks are ours: the library's own expand a path as a shell
// word (running what it names) and, on 32-bit Windows, take a file that
// cannot be opened for one of 4 GiB.
bool fileExists(const std::string &path, void *) {
    return static_cast<bool>(std::ifstream(path, std::ios::binary));
}

std::string samePath(const std::string &path, void *) { return path; }

// Fetches buffers kept in separate files. An empty one is an error, as readFile has it, and the
// message is appended because `err` may already hold others.
bool readWholeFile(std::vector<unsigned char> *out, std::string *err, const std::string &path,
                   void *) {
    std::string text, error;
    if (!readFile(path, "glTF buffer", text, error)) {
        if (err) *err += error;
        return false;
    }
    out->assign(text.begin(), text.end());
    return true;
}

bool refuseWrite(std::string *err, const std::string &, const std::vector<unsigned char> &,
                 void *) {
    if (err) *err += "writing is not done here";
    return false;
}

}  // namespace

// Parses the file into a model, then lets GltfReader flatten it into triangles. The callbacks must
// be set before parsing, as that is when buffers and images are fetched.
bool loadGltf(const std::string &path, Mesh &out, std::string &error) {
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(skipImage, nullptr);
    loader.SetFsCallbacks({fileExists, samePath, readWholeFile, refuseWrite, nullptr});
    tinygltf::Model model;
    std::string err, warn;
    std::string text;
    if (!readFile(path, "glTF file", text, error)) return false;
    // The parser takes the length as an unsigned int, so a longer text would be cut short by the
    // cast below.
    if (text.size() > UINT_MAX) {
        error = path + ": glTF file larger than 4 GiB";
        return false;
    }
    // Buffer files are looked up relative to this folder: "models/a.gltf" gives "models", and a
    // bare name gives an empty string.
    const size_t slash = path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
    const auto size = static_cast<unsigned>(text.size());
    bool binary = path.size() >= 4 && (path.compare(path.size() - 4, 4, ".glb") == 0 ||
                                       path.compare(path.size() - 4, 4, ".GLB") == 0);
    bool ok = binary ? loader.LoadBinaryFromMemory(
                           &model, &err, &warn,
                           reinterpret_cast<const unsigned char *>(text.data()), size, folder)
                     : loader.LoadASCIIFromString(&model, &err, &warn, text.data(), size, folder);
    if (!ok) {
        // Falls back on the warnings when the parser failed without an error text.
        std::string why = oneLine(err.empty() ? warn : err);
        error = path + ": cannot read glTF file" + (why.empty() ? std::string() : ": " + why);
        return false;
    }
    GltfReader reader{model, {}, true, {}};
    const Matrix identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    bool read = true;
    // Only one scene is read: the default one, or the first when the file names none or one that
    // does not exist.
    if (!model.scenes.empty()) {
        size_t scene =
            model.defaultScene >= 0 && static_cast<size_t>(model.defaultScene) < model.scenes.size()
                ? static_cast<size_t>(model.defaultScene)
                : 0;
        for (int node : model.scenes[scene].nodes)
            if (!(read = reader.node(node, identity, 0))) break;
    } else {
        // No scene: every mesh as it stands.
        for (size_t i = 0; read && i < model.meshes.size(); ++i)
            read = reader.addMesh(static_cast<int>(i), identity);
    }
    if (!read) {
        error = path + ": " + reader.error;
        return false;
    }
    if (!reader.normals) reader.mesh.normals.clear();
    return finish(reader.mesh, path, "glTF", out, error);
}

}  // namespace zkhost::geom
