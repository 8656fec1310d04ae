/*
 * Edits scene text and vets model files with stateless functions that keep nothing between calls.
 * A key's value is replaced by parsing the whole text once to prove it is JSON, then walking the
 * raw characters to find the byte range to splice, so formatting survives. Placement turns an
 * object's bounding box and the scene's camera into a position and a scale. For an upload the
 * server calls safeModelName first and hands its result to checkSelfContained, which relies on the
 * lower-case extension. Failures are thrown as Error, while a model that cannot be placed gives
 * null.
 */
#include "scene_edit.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "zkhost/error.h"
#include "zkhost/io.h"

namespace zkserve {

using zkhost::Error;

namespace {

constexpr double kPi = 3.14159265358979323846;

size_t skipSpace(const std::string &text, size_t at) {
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
        ++at;
    return at;
}

// The end of the string starting at `at` (its opening quote).
size_t stringEnd(const std::string &text, size_t at) {
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\')
            ++at;
        else if (text[at] == '"')
            return at + 1;
    }
    throw Error("scene file: a string has no end");
}

// The end of the value starting at `at`; the text is known to be JSON.
size_t valueEnd(const std::string &text, size_t at) {
    if (at >= text.size()) throw Error("scene file: a value is missing");
    if (text[at] == '"') return stringEnd(text, at);
    if (text[at] == '{' || text[at] == '[') {
        // One counter serves braces and brackets alike, which is enough because the parser has
        // already proved that they match.
        int depth = 0;
        while (at < text.size()) {
            const char c = text[at];
            // Strings are jumped over whole, since a bracket inside one must not change the depth.
            if (c == '"') {
                at = stringEnd(text, at);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') --depth;
            ++at;
            if (depth == 0) return at;
        }
        throw Error("scene file: a value has no end");
    }
    while (at < text.size() && !std::strchr(",}] \t\r\n", text[at])) ++at;
    return at;
}

// Keeps six decimals: 1.23456789 becomes 1.234568.
Json numberRounded(double v) { return std::round(v * 1e6) / 1e6; }

}  // namespace

std::string withTopLevelKey(const std::string &text, const std::string &key, const Json &value) {
    // Read first: the scan below then walks text known to be JSON.
    const Json whole = zkhost::parseJson(text, "scene file");
    if (!whole.is_object()) throw Error("scene file: not a JSON object");
    size_t at = 0;
    // A byte order mark is stepped over but stays in the result, because the offsets count from
    // the start of the text.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
    at = skipSpace(text, at);
    const size_t open = at;  // the object's '{'
    size_t from = std::string::npos, to = 0;
    at = skipSpace(text, at + 1);
    while (at < text.size() && text[at] != '}') {
        const size_t keyEnd = stringEnd(text, at);
        // The key is decoded before it is compared, so one written with escapes still matches.
        const std::string name = Json::parse(text.substr(at, keyEnd - at)).get<std::string>();
        at = skipSpace(text, keyEnd);
        at = skipSpace(text, at + 1);  // past ':'
        const size_t end = valueEnd(text, at);
        if (name == key) {
            // Overwritten at each match, which leaves the range of the last duplicate.
            from = at;
            to = end;
        }
        at = skipSpace(text, end);
        if (at < text.size() && text[at] == ',') at = skipSpace(text, at + 1);
    }
    const std::string written = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (from != std::string::npos) return text.substr(0, from) + written + text.substr(to);
    // For a new key "a" with value 1, {"b":2} becomes {"a": 1, "b":2}; an empty object gets no
    // comma.
    const std::string entry = Json(key).dump() + ": " + written + (whole.empty() ? "" : ", ");
    return text.substr(0, open + 1) + entry + text.substr(open + 1);
}

Json placementInView(const zkhost::Scene &scene, const zkhost::Object &object, double aspect) {
    if (object.points.empty()) return nullptr;
    zkhost::Vec3 low = object.points[0], high = object.points[0];
    for (const zkhost::Vec3 &p : object.points)
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], p[k]);
            high[k] = std::max(high[k], p[k]);
        }
    double radius = 0;
    for (int k = 0; k < 3; ++k) radius += (high[k] - low[k]) * (high[k] - low[k]);
    // Half the diagonal of the bounding box, so the fit does not depend on which side faces the
    // camera.
    radius = std::sqrt(radius) / 2;
    // Written as a negated test so that NaN is refused along with zero; a single point ends here.
    if (!(radius > 0) || !std::isfinite(radius)) return nullptr;
    const zkhost::Camera &camera = scene.camera;
    double distance = 0;
    for (int k = 0; k < 3; ++k)
        distance +=
            (camera.position[k] - camera.target[k]) * (camera.position[k] - camera.target[k]);
    distance = std::sqrt(distance);
    // The half height of the view at the target, then the narrower half.
    double half = distance * std::tan(camera.fov * kPi / 360.0);
    if (aspect > 0 && aspect < 1) half *= aspect;
    // A camera sitting on its target gives zero here; returning null also keeps zero out of the
    // logarithm below.
    if (!(half > 0) || !std::isfinite(half)) return nullptr;
    // Four significant digits: a scale a user reads and types.
    double scale = half / 2 / radius;
    // A scale of 0.0123456 has floor(log10) -2, so digits is 10^5 and the result 0.01235.
    const double digits = std::pow(10.0, 3 - std::floor(std::log10(scale)));
    scale = std::round(scale * digits) / digits;
    Json position = Json::array();
    for (int k = 0; k < 3; ++k)
        position.push_back(numberRounded(camera.target[k] - scale * (low[k] + high[k]) / 2));
    // The position cancels the scaled centre of the bounds: with target 0, bounds 2 to 4 and scale
    // 2.5, it is -7.5, and the centre lands on 0.
    return {{"position", position}, {"scale", scale}};
}

const char *modelExtension(const std::string &name) {
    for (const char *known : {".obj", ".gltf", ".glb"}) {
        const size_t n = std::strlen(known);
        // Refuses a bare ".obj" and keeps the subtraction below from wrapping around.
        if (name.size() <= n) continue;
        bool same = true;
        for (size_t i = 0; same && i < n; ++i)
            same = std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) == known[i];
        // Points to a string literal, so the result outlives the name passed in.
        if (same) return known;
    }
    return nullptr;
}

std::string safeModelName(const std::string &given) {
    // Both kinds of slash count as separators. With neither, npos + 1 wraps to 0 and the whole
    // name is kept.
    std::string name = given.substr(given.find_last_of("/\\") + 1);
    const char *known = modelExtension(name);
    if (!known)
        throw Error("upload: \"" + zkhost::brief(name) +
                    "\" is not a model file (.obj, .gltf or .glb)");
    const std::string extension = known;
    std::string stem = name.substr(0, name.size() - extension.size());
    for (char &c : stem)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
            c = '_';
    while (!stem.empty() && stem[0] == '.') stem.erase(0, 1);
    // The limit is on the stem alone, so the extension is never cut off.
    if (stem.size() > 64) stem.resize(64);
    // A name such as "..obj" loses its whole stem to the dot rule and becomes "model.obj".
    if (stem.empty()) stem = "model";
    return stem + extension;
}

void checkSelfContained(const std::string &bytes, const std::string &name) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".obj") == 0) return;
    std::string json = bytes;
    if (bytes.compare(0, 4, "glTF") == 0) {
        // A GLB: its JSON chunk follows the header (the reader checks the rest).
        if (bytes.size() < 20) return;
        uint32_t length;
        std::memcpy(&length, bytes.data() + 12, sizeof length);
        // At least 20 bytes are present by now, so the subtraction cannot wrap, and no sum with
        // length can overflow.
        if (length > bytes.size() - 20) return;
        json = bytes.substr(20, length);
    }
    Json gltf;
    try {
        gltf = zkhost::parseJson(json, name);
    } catch (const Error &) {
        return;  // the reader says what is wrong with it
    }
    if (!gltf.is_object()) return;
    for (const char *list : {"buffers", "images"}) {
        if (!gltf.contains(list) || !gltf[list].is_array()) continue;
        for (const Json &entry : gltf[list]) {
            // An entry without a uri names no file, as with a buffer held in a GLB's own chunk.
            if (!entry.is_object() || !entry.contains("uri")) continue;
            const Json &uri = entry["uri"];
            // Searching backwards from position 0 makes this a prefix test. A uri that is not a
            // string falls through to the refusal.
            if (uri.is_string() && uri.get<std::string>().rfind("data:", 0) == 0) continue;
            throw Error("upload: " + name + " names the file " +
                        zkhost::brief(uri.is_string() ? uri.get<std::string>() : uri.dump()) +
                        " in its " + list +
                        "; an uploaded glTF carries its data inside (a .glb or data: URIs)");
        }
    }
}

}  // namespace zkserve
