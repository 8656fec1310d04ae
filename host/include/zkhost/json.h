// JSON as the host reads and writes it.  Objects keep their key order (the
// options of an instance are applied in the order the file gives them).
// Numbers read back to the same double; NaN and the infinities travel as
// the strings "nan", "inf" and "-inf".
#ifndef ZKHOST_JSON_H
#define ZKHOST_JSON_H

#include <array>
#include <nlohmann/json.hpp>
#include <string>

namespace zkhost {

using Json = nlohmann::ordered_json;
using Vec3 = std::array<double, 3>;

// A JSON number, or "nan", "inf", "-inf".  Throws Error "<where>: ..." otherwise.
double toNumber(const Json &value, const std::string &where);
// An integer (a number without a fraction part); throws Error "<where>: N is
// out of range" beyond int64 rather than wrap.
long long toInteger(const Json &value, const std::string &where);
Vec3 toVec3(const Json &value, const std::string &where);
// Doubles become JSON numbers, non-finite ones the strings above.
Json fromNumber(double value);
Json fromVec3(const double value[3]);

// The deepest nesting of arrays and objects read; a document at this depth
// or deeper is refused while it is parsed.
constexpr int kJsonDepthLimit = 64;

// Parses text; throws Error "<where>: invalid JSON (...)", also for nesting
// beyond kJsonDepthLimit.
Json parseJson(const std::string &text, const std::string &where);
// A scene file (at most kSceneFileLimit bytes) parsed as above.
Json readJsonFile(const std::string &path);

}  // namespace zkhost

#endif
