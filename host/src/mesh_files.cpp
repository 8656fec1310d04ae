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
#include <sys/stat.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>

#include "zkhost/error.h"
#include "zkhost/geom/mesh.h"
#include "zkhost/io.h"
#include "zkhost/json.h"

namespace zkhost::geom {

namespace {

// Most points a mesh file may give (the scene takes fewer still), and most
// elements of one glTF accessor: both keep what is built from a file far
// below what memory holds.
constexpr size_t kMaxFilePoints = 1000000;
constexpr uint64_t kMaxAccessorCount = uint64_t(1) << 23;
// Node visits of a glTF scene: a node may be shared, and shared nodes
// sharing others multiply the visits.
constexpr int kMaxNodeVisits = 100000;

std::string oneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    for (char &c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return brief(text, 240);
}

bool inRange(double v) { return std::fabs(v) <= kMaxCoordinate; }

// The whole file, read as every input is (the system's reason when it
// cannot be, a folder named as one); false with `error` set otherwise.
bool readFile(const std::string &path, const char *what, std::string &text, std::string &error) {
    try {
        // "-" names standard input only on the command line: here it is a file.
        text = readInput(isStandardStream(path) ? "./-" : path, what, meshFileLimit(),
                         Named::InFile, "ZKHOST_MESH_LIMIT");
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

namespace {

// What the OBJ parser would take without a word: an index beyond int
// (wrapped), or a coordinate "nan", "inf" or beyond kMaxCoordinate (read as
// 0 or infinity).  Checked line by line before the parser sees the text.
// Skin weights ("vw") are not read, and the parser turns their joint
// numbers into int whatever their size: they become comments.
bool checkObjText(std::string &text, std::string &error) {
    size_t points = 0, normals = 0, uvs = 0;
    size_t number = 0;
    // Past the point limit the rest is only counted, to say how many.
    std::string tooMany;
    for (size_t start = 0; start < text.size();) {
        // The parser ends a line at "\n", "\r\n" or a lone "\r".
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const size_t lineStart = start;
        std::string line = text.substr(start, end - start);
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        ++number;
        const std::string at = "line " + std::to_string(number) + ": ";
        for (char &c : line)
            if (c == '\t' || c == '\r' || c == '\v' || c == '\f') c = ' ';
        std::vector<std::string> words;
        for (size_t i = 0; i < line.size();) {
            while (i < line.size() && line[i] == ' ') ++i;
            size_t j = line.find(' ', i);
            if (j == std::string::npos) j = line.size();
            if (j > i && line[i] == '#') break;  // a comment to the end of the line
            if (j > i) words.push_back(line.substr(i, j - i));
            i = j;
        }
        if (words.empty()) continue;
        const std::string &key = words[0];
        if (!tooMany.empty()) {
            points += key == "v";
            continue;
        }
        if (key == "vw") {
            text[lineStart + line.find('v')] = '#';
            continue;
        }
        if (key == "v" || key == "vn") {
            if (words.size() < 4) {
                error = at + "\"" + key + "\" needs three coordinates";
                return false;
            }
            for (size_t w = 1; w < words.size(); ++w) {
                const char *begin = words[w].c_str();
                char *stop = nullptr;
                const double v = strtod(begin, &stop);
                if (stop == begin || *stop || !inRange(v)) {
                    error = at + "\"" + brief(words[w]) + "\" is not a finite number within +-1e15";
                    return false;
                }
            }
            if (key == "v" && ++points > kMaxFilePoints) {
                tooMany = at + "more than " + std::to_string(kMaxFilePoints) + " points";
                continue;
            }
            if (key == "vn") ++normals;
        } else if (key == "vt") {
            ++uvs;
        } else if (key == "f") {
            for (size_t w = 1; w < words.size(); ++w) {
                // v, v/t, v//n or v/t/n: each part a nonzero integer, a
                // negative one counting back from the last given so far.
                const std::string &word = words[w];
                const size_t counts[3] = {points, uvs, normals};
                size_t part = 0;
                for (size_t i = 0; i <= word.size(); ++part) {
                    size_t j = word.find('/', i);
                    if (j == std::string::npos) j = word.size();
                    const std::string item = word.substr(i, j - i);
                    i = j + 1;
                    if (item.empty() && part > 0) continue;
                    const bool negative = !item.empty() && item[0] == '-';
                    const std::string digits = negative ? item.substr(1) : item;
                    bool ok = part < 3 && !digits.empty() && digits.size() <= 10 &&
                              digits.find_first_not_of("0123456789") == std::string::npos;
                    const long long value = ok ? std::stoll(digits) : 0;
                    ok = ok && value > 0 && value <= INT_MAX &&
                         (!negative || static_cast<size_t>(value) <= counts[part]);
                    if (!ok) {
                        error = at + "face index \"" + brief(word) + "\" out of range";
                        return false;
                    }
                }
            }
        }
    }
    if (!tooMany.empty()) {
        error = tooMany + " (the file has " + std::to_string(points) + ")";
        return false;
    }
    return true;
}

bool readObj(const std::string &path, Mesh &out, std::string &error) {
    tinyobj::ObjReaderConfig config;
    config.triangulate = false;  // keep quads as quads
    config.vertex_color = false;
    std::string text;
    if (!readFile(path, "OBJ file", text, error)) return false;
    if (!checkObjText(text, error)) {
        error = path + ": " + error;
        return false;
    }
    tinyobj::ObjReader reader;
    if (!reader.ParseFromString(text, "", config)) {
        std::string why = oneLine(reader.Error());
        error = path + ": cannot read OBJ file" + (why.empty() ? std::string() : ": " + why);
        return false;
    }
    const auto &attrib = reader.GetAttrib();
    Mesh m;
    for (size_t i = 0; i + 2 < attrib.vertices.size(); i += 3)
        m.points.push_back({attrib.vertices[i], attrib.vertices[i + 1], attrib.vertices[i + 2]});
    // A face corner without a normal, or one naming none that exists,
    // leaves the whole mesh to the computed normals: mixing the two would
    // shade one face by the file and its neighbour by the shape.
    bool normals = !attrib.normals.empty();
    size_t normalCount = attrib.normals.size() / 3;
    for (const auto &shape : reader.GetShapes()) {
        size_t offset = 0;
        for (size_t f = 0; f < shape.mesh.num_face_vertices.size(); ++f) {
            size_t count = shape.mesh.num_face_vertices[f];
            std::vector<int> poly;
            std::vector<Vec3> corner;
            for (size_t k = 0; k < count; ++k) {
                const tinyobj::index_t &index = shape.mesh.indices[offset + k];
                poly.push_back(index.vertex_index);
                int n = index.normal_index;
                if (n < 0 || static_cast<size_t>(n) >= normalCount) {
                    normals = false;
                } else if (normals) {
                    const float *v = &attrib.normals[3 * static_cast<size_t>(n)];
                    corner.push_back(normalize(Vec3{v[0], v[1], v[2]}));
                }
            }
            offset += count;
            m.polygons.push_back(std::move(poly));
            if (normals) m.normals.push_back(std::move(corner));
        }
    }
    if (!normals) m.normals.clear();
    return finish(m, path, "OBJ", out, error);
}

// Memory running out while a mesh is built (its file is within the size
// limit, yet what it describes may not fit) is the file's error.
template <class Read>
bool guarded(const std::string &path, const char *kind, Read read, std::string &error) {
    try {
        return read();
    } catch (const std::bad_alloc &) {
        error = path + ": out of memory building the mesh of this " + kind + " file";
    } catch (const std::length_error &) {
        error = path + ": the mesh of this " + kind + " file is too large to build";
    }
    return false;
}

}  // namespace

bool loadObj(const std::string &path, Mesh &out, std::string &error) {
    return guarded(
        path, "OBJ", [&] { return readObj(path, out, error); }, error);
}

namespace {

// How many elements accessor `index` declares, within what is read.
bool accessorCount(const tinygltf::Model &model, int index, uint64_t &count, std::string &error) {
    if (index < 0 || static_cast<size_t>(index) >= model.accessors.size()) {
        error = "accessor " + std::to_string(index) + " does not exist";
        return false;
    }
    count = model.accessors[static_cast<size_t>(index)].count;
    if (count > kMaxAccessorCount) {
        error = "accessor " + std::to_string(index) + ": count " + std::to_string(count) +
                " beyond the " + std::to_string(kMaxAccessorCount) + " elements read";
        return false;
    }
    return true;
}

// An accessor's elements as doubles, `width` components each; false for a
// layout this reader does not take (sparse, outside its buffer).  Every
// size is checked in 64 bits before anything is allocated or copied: the
// file gives them all.
bool readAccessor(const tinygltf::Model &model, int index, int width, bool indices,
                  std::vector<double> &values, std::string &error) {
    if (index < 0 || static_cast<size_t>(index) >= model.accessors.size()) {
        error = "accessor " + std::to_string(index) + " does not exist";
        return false;
    }
    const tinygltf::Accessor &a = model.accessors[static_cast<size_t>(index)];
    const std::string at = "accessor " + std::to_string(index);
    if (a.sparse.isSparse) {
        error = at + " is sparse, which is not read";
        return false;
    }
    int components = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type));
    if (components != width) {
        error =
            at + " has " + std::to_string(components) + " components, not " + std::to_string(width);
        return false;
    }
    const int type = a.componentType;
    const bool integer = type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
                         type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ||
                         type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
    if (!integer && (indices || type != TINYGLTF_COMPONENT_TYPE_FLOAT)) {
        error = at + ": component type " + std::to_string(type) + " is not read" +
                (indices ? " for indices" : "");
        return false;
    }
    uint64_t count = 0;
    if (!accessorCount(model, index, count, error)) return false;
    const uint64_t size = static_cast<uint64_t>(tinygltf::GetComponentSizeInBytes(type));
    const uint64_t element = size * static_cast<uint64_t>(width);
    if (a.bufferView < 0) {  // all zero
        values.assign(static_cast<size_t>(count) * static_cast<size_t>(width), 0.0);
        return true;
    }
    if (static_cast<size_t>(a.bufferView) >= model.bufferViews.size()) {
        error = at + ": its buffer view " + std::to_string(a.bufferView) + " does not exist";
        return false;
    }
    const std::string viewAt = "buffer view " + std::to_string(a.bufferView);
    const tinygltf::BufferView &view = model.bufferViews[static_cast<size_t>(a.bufferView)];
    if (view.buffer < 0 || static_cast<size_t>(view.buffer) >= model.buffers.size()) {
        error = viewAt + ": its buffer " + std::to_string(view.buffer) + " does not exist";
        return false;
    }
    const std::vector<unsigned char> &data = model.buffers[static_cast<size_t>(view.buffer)].data;
    const uint64_t viewOffset = view.byteOffset, viewLength = view.byteLength;
    if (viewOffset > data.size() || viewLength > data.size() - viewOffset) {
        error = viewAt + " (offset " + std::to_string(viewOffset) + ", length " +
                std::to_string(viewLength) + ") reaches past the end of its buffer of " +
                std::to_string(data.size()) + " bytes";
        return false;
    }
    // Zero: elements packed.  A stride is at most 252 bytes.
    const uint64_t stride = view.byteStride == 0 ? element : view.byteStride;
    if (stride < element || stride > 252) {
        error = viewAt + ": stride " + std::to_string(static_cast<uint64_t>(view.byteStride)) +
                " does not fit " + at + "'s elements of " + std::to_string(element) + " bytes";
        return false;
    }
    const uint64_t offset = a.byteOffset;
    // Both below 2^32 and 2^23 * 252 here: no sum or product wraps.
    if (offset > viewLength ||
        (count > 0 && (count - 1) * stride + element > viewLength - offset)) {
        error = at + " (offset " + std::to_string(offset) + ", count " + std::to_string(count) +
                ") reaches past the end of its " + viewAt;
        return false;
    }
    values.assign(static_cast<size_t>(count) * static_cast<size_t>(width), 0.0);
    const unsigned char *base = data.data() + viewOffset + offset;
    for (size_t i = 0; i < count; ++i)
        for (int c = 0; c < width; ++c) {
            const unsigned char *p = base + i * stride + static_cast<size_t>(c) * size;
            double v = 0;
            switch (type) {
                case TINYGLTF_COMPONENT_TYPE_FLOAT: {
                    float f;
                    memcpy(&f, p, sizeof f);
                    v = f;
                    if (!inRange(v)) {
                        error = at + ": element " + std::to_string(i) +
                                " is not a finite number within +-1e15";
                        return false;
                    }
                    break;
                }
                case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
                    v = *p;
                    break;
                case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
                    uint16_t u;
                    memcpy(&u, p, sizeof u);
                    v = u;
                    break;
                }
                default: {
                    uint32_t u;
                    memcpy(&u, p, sizeof u);
                    v = u;
                    break;
                }
            }
            values[i * static_cast<size_t>(width) + static_cast<size_t>(c)] = v;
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

// The node visits that walking from `roots` makes, shared nodes counted at
// each visit, without making them; false for a cycle, a missing node or
// nesting deeper than the walk goes (the walk says what is wrong).
bool countVisits(const tinygltf::Model &model, const std::vector<int> &roots,
                 std::vector<uint64_t> &memo, int depth, uint64_t &total) {
    constexpr uint64_t kOpen = UINT64_MAX;  // being counted: met again, a cycle
    for (int index : roots) {
        if (index < 0 || static_cast<size_t>(index) >= model.nodes.size() || depth > 64)
            return false;
        uint64_t &visits = memo[static_cast<size_t>(index)];
        if (visits == kOpen) return false;
        if (visits == 0) {
            visits = kOpen;
            uint64_t below = 0;
            if (!countVisits(model, model.nodes[static_cast<size_t>(index)].children, memo,
                             depth + 1, below))
                return false;
            visits = std::min<uint64_t>(below, kOpen - 2) + 1;
        }
        total = std::min<uint64_t>(total + visits, kOpen - 1);
    }
    return true;
}

struct GltfReader {
    const tinygltf::Model &model;
    Mesh mesh;
    bool normals = true;
    std::string error;
    int visits = 0;
    // Past the point limit the rest of the file's points are only counted,
    // to say how many it gives.
    bool tooManyPoints = false;
    uint64_t pointTotal = 0;
    bool tooManyVisits = false;

    bool node(int index, const Matrix &parent, int depth) {
        if (index < 0 || static_cast<size_t>(index) >= model.nodes.size()) {
            error = "node " + std::to_string(index) + " does not exist";
            return false;
        }
        if (depth > 64) {
            error = "nodes nested deeper than 64 (a cycle?)";
            return false;
        }
        if (++visits > kMaxNodeVisits) {
            tooManyVisits = true;
            return false;
        }
        const tinygltf::Node &n = model.nodes[static_cast<size_t>(index)];
        for (const std::vector<double> *values : {&n.matrix, &n.translation, &n.rotation, &n.scale})
            for (double v : *values)
                if (!inRange(v)) {
                    error = "node " + std::to_string(index) +
                            ": a transform value is not a finite number within +-1e15";
                    return false;
                }
        Matrix m = multiply(parent, nodeMatrix(n));
        if (n.mesh >= 0 && !addMesh(n.mesh, m)) return false;
        for (int child : n.children)
            if (!node(child, m, depth + 1)) return false;
        return true;
    }

    bool addMesh(int index, const Matrix &m) {
        if (index < 0 || static_cast<size_t>(index) >= model.meshes.size()) {
            error = "mesh " + std::to_string(index) + " does not exist";
            return false;
        }
        // Normals go by the inverse transpose of the upper 3x3.
        Mat3 linear;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) linear.m[row][col] = m[col * 4 + row];
        Mat3 normalMatrix = linear.inverse().transposed();
        for (const tinygltf::Primitive &p : model.meshes[static_cast<size_t>(index)].primitives) {
            if (p.mode != TINYGLTF_MODE_TRIANGLES && p.mode != TINYGLTF_MODE_TRIANGLE_STRIP &&
                p.mode != TINYGLTF_MODE_TRIANGLE_FAN)
                continue;  // points and lines have no faces
            auto position = p.attributes.find("POSITION");
            if (position == p.attributes.end()) continue;
            std::vector<double> points, normal, indices;
            if (tooManyPoints) {
                uint64_t more = 0;
                if (!accessorCount(model, position->second, more, error)) return false;
                pointTotal += more;
                continue;
            }
            if (!readAccessor(model, position->second, 3, false, points, error)) return false;
            auto n = p.attributes.find("NORMAL");
            if (n == p.attributes.end()) {
                normals = false;
            } else if (!readAccessor(model, n->second, 3, false, normal, error)) {
                return false;
            }
            size_t count = points.size() / 3;
            if (count > kMaxFilePoints - mesh.points.size()) {
                tooManyPoints = true;
                pointTotal = mesh.points.size() + count;
                mesh = Mesh();
                continue;
            }
            if (p.indices >= 0) {
                if (!readAccessor(model, p.indices, 1, true, indices, error)) return false;
            } else {
                for (size_t i = 0; i < count; ++i) indices.push_back(static_cast<double>(i));
            }
            if (p.mode != TINYGLTF_MODE_TRIANGLES) indices = triangleList(indices, p.mode);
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
                    if (!(i >= 0 && i < static_cast<double>(count))) {
                        error = "mesh " + std::to_string(index) + ": index " +
                                std::to_string(static_cast<long long>(i)) + " beyond its " +
                                std::to_string(count) + " points";
                        return false;
                    }
                    poly.push_back(base + static_cast<int>(i));
                    if (!pointNormal.empty()) corner.push_back(pointNormal[static_cast<size_t>(i)]);
                }
                mesh.polygons.push_back(std::move(poly));
                mesh.normals.push_back(std::move(corner));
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

uint32_t word(const std::string &bytes, size_t at) {
    uint32_t w;
    memcpy(&w, bytes.data() + at, sizeof w);
    return w;  // glTF is little-endian, as every target is
}

// A GLB file's header and chunk lengths, checked before the library reads
// them; `json` is set to its JSON chunk.
bool checkGlb(const std::string &bytes, std::string &json, std::string &error) {
    if (bytes.size() < 20 || bytes.compare(0, 4, "glTF") != 0) {
        error = "not a GLB file (no glTF header)";
        return false;
    }
    if (word(bytes, 4) == 1) {
        error = "GLB version 1: glTF 1.0 is not supported; use glTF 2.0";
        return false;
    }
    if (word(bytes, 4) != 2) {
        error = "GLB version " + std::to_string(word(bytes, 4)) + " (only 2 is read)";
        return false;
    }
    const uint64_t total = word(bytes, 8);
    if (total > bytes.size() || total < 20) {
        error = "GLB length " + std::to_string(total) + " does not match the file's " +
                std::to_string(bytes.size()) + " bytes";
        return false;
    }
    const uint64_t jsonLength = word(bytes, 12);
    if (word(bytes, 16) != 0x4E4F534A || jsonLength > total - 20) {
        error = "GLB chunk 0 (length " + std::to_string(jsonLength) +
                ") is no JSON chunk within the file";
        return false;
    }
    const uint64_t next = 20 + jsonLength;
    if (next < total) {
        const uint64_t binLength = total - next >= 8 ? word(bytes, static_cast<size_t>(next)) : 0;
        if (total - next < 8 || binLength > total - next - 8) {
            error = "GLB chunk 1 (length " + std::to_string(binLength) + ") reaches past the end";
            return false;
        }
    }
    json = bytes.substr(20, static_cast<size_t>(jsonLength));
    return true;
}

// What a file needs that this reader lacks, named: the library would read
// on and report a symptom instead (a compressed mesh's accessors without
// buffer views, a 1.0 file's meshes as none at all).
bool checkGltfFeatures(const Json &doc, std::string &error) {
    if (!doc.is_object()) return true;  // the library says what is wrong
    auto asset = doc.find("asset");
    if (asset == doc.end()) {
        error = "no \"asset\": glTF 1.0 is not supported, and glTF 2.0 requires \"asset\"";
        return false;
    }
    std::string version;
    if (asset->is_object()) {
        auto v = asset->find("version");
        if (v != asset->end() && v->is_string()) version = v->get<std::string>();
    }
    // 1.0 keeps its parts in objects keyed by id, where 2.0 has arrays.
    bool objects = false;
    for (const char *list : {"accessors", "bufferViews", "buffers", "meshes", "nodes", "scenes"}) {
        auto it = doc.find(list);
        objects = objects || (it != doc.end() && it->is_object());
    }
    if (version.compare(0, 2, "1.") == 0 || (objects && version.compare(0, 2, "2.") != 0)) {
        error = "glTF 1.0 is not supported; use glTF 2.0";
        return false;
    }
    if (!version.empty() && version.compare(0, 2, "2.") != 0) {
        error = "glTF version \"" + brief(version) + "\" is not supported; use glTF 2.0";
        return false;
    }
    // A required extension changes what the file's data means: read
    // without it, the mesh would be wrong or missing.
    auto required = doc.find("extensionsRequired");
    if (required == doc.end() || !required->is_array()) return true;
    std::vector<std::string> names;
    for (const Json &name : *required)
        if (name.is_string()) names.push_back(name.get<std::string>());
    for (const std::string &name : names)
        if (name == "KHR_draco_mesh_compression") {
            error =
                "the meshes are Draco-compressed (KHR_draco_mesh_compression), which is not "
                "supported";
            return false;
        }
    for (const std::string &name : names)
        if (name == "EXT_meshopt_compression" || name == "KHR_meshopt_compression") {
            error = "the buffers are meshopt-compressed (" + name + "), which is not supported";
            return false;
        }
    if (!names.empty()) {
        std::string list;
        for (size_t i = 0; i < names.size() && i < 8; ++i)
            list += (i ? ", \"" : "\"") + brief(names[i]) + "\"";
        if (names.size() > 8) list += " and " + std::to_string(names.size() - 8) + " more";
        error = std::string("the file requires ") +
                (names.size() == 1 ? "extension " : "extensions ") + list +
                ", which this reader does not support";
        return false;
    }
    return true;
}

// The library takes a negative or fractional size or place as if it were
// not given: each must be a whole number of 0 or more.
bool checkGltfSizes(const Json &doc, std::string &error) {
    if (!doc.is_object()) return true;  // the library says what is wrong
    const struct {
        const char *list, *name;
        std::vector<const char *> keys;
    } parts[] = {
        {"accessors", "accessor", {"bufferView", "byteOffset", "componentType", "count"}},
        {"bufferViews", "buffer view", {"buffer", "byteOffset", "byteLength", "byteStride"}},
        {"buffers", "buffer", {"byteLength"}},
    };
    for (const auto &part : parts) {
        auto list = doc.find(part.list);
        if (list == doc.end() || !list->is_array()) continue;
        for (size_t i = 0; i < list->size(); ++i) {
            const Json &item = (*list)[i];
            if (!item.is_object()) continue;
            for (const char *key : part.keys) {
                auto value = item.find(key);
                if (value != item.end() && !value->is_number_unsigned()) {
                    error = std::string(part.name) + " " + std::to_string(i) + ": \"" + key +
                            "\" is " + brief(value->dump()) + ", not a whole number of 0 or more";
                    return false;
                }
            }
        }
    }
    return true;
}

bool readGltf(const std::string &path, Mesh &out, std::string &error) {
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(skipImage, nullptr);
    loader.SetFsCallbacks({fileExists, samePath, readWholeFile, refuseWrite, nullptr});
    tinygltf::Model model;
    std::string err, warn;
    std::string text;
    if (!readFile(path, "glTF file", text, error)) return false;
    if (text.size() > UINT_MAX) {
        error = path + ": glTF file larger than 4 GiB";
        return false;
    }
    const size_t slash = path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
    const auto size = static_cast<unsigned>(text.size());
    bool binary = path.size() >= 4 && (path.compare(path.size() - 4, 4, ".glb") == 0 ||
                                       path.compare(path.size() - 4, 4, ".GLB") == 0);
    // The library walks parts of the JSON recursively: its nesting is
    // checked first, by a parser that stops at the depth limit.
    std::string json;
    if (binary && !checkGlb(text, json, error)) {
        error = path + ": cannot read glTF file: " + error;
        return false;
    }
    try {
        const Json doc = parseJson(binary ? json : text, path + ": cannot read glTF file");
        if (!checkGltfFeatures(doc, error) || !checkGltfSizes(doc, error)) {
            error = path + ": " + error;
            return false;
        }
    } catch (const Error &e) {
        error = e.what();
        return false;
    }
    bool ok = binary ? loader.LoadBinaryFromMemory(
                           &model, &err, &warn,
                           reinterpret_cast<const unsigned char *>(text.data()), size, folder)
                     : loader.LoadASCIIFromString(&model, &err, &warn, text.data(), size, folder);
    if (!ok) {
        std::string why = oneLine(err.empty() ? warn : err);
        error = path + ": cannot read glTF file" + (why.empty() ? std::string() : ": " + why);
        return false;
    }
    GltfReader reader{model, {}, true, {}};
    const Matrix identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    bool read = true;
    if (!model.scenes.empty()) {
        size_t scene =
            model.defaultScene >= 0 && static_cast<size_t>(model.defaultScene) < model.scenes.size()
                ? static_cast<size_t>(model.defaultScene)
                : 0;
        const std::vector<int> &roots = model.scenes[scene].nodes;
        for (int node : roots)
            if (!(read = reader.node(node, identity, 0))) break;
        if (reader.tooManyVisits) {
            std::vector<uint64_t> memo(model.nodes.size(), 0);
            uint64_t total = 0;
            const bool counted = countVisits(model, roots, memo, 0, total);
            reader.error = "more than " + std::to_string(kMaxNodeVisits) + " node visits (" +
                           (counted ? "the scene makes " + std::to_string(total) + ": " : "") +
                           "nodes shared too often)";
        }
    } else {
        // No scene: every mesh as it stands.
        for (size_t i = 0; read && i < model.meshes.size(); ++i)
            read = reader.addMesh(static_cast<int>(i), identity);
    }
    if (read && reader.tooManyPoints) {
        reader.error = "more than " + std::to_string(kMaxFilePoints) + " points (the file gives " +
                       std::to_string(reader.pointTotal) + ")";
        read = false;
    }
    if (!read) {
        error = path + ": " + reader.error;
        return false;
    }
    if (!reader.normals) reader.mesh.normals.clear();
    return finish(reader.mesh, path, "glTF", out, error);
}

}  // namespace

bool loadGltf(const std::string &path, Mesh &out, std::string &error) {
    return guarded(
        path, "glTF", [&] { return readGltf(path, out, error); }, error);
}

}  // namespace zkhost::geom
