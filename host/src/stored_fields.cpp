#include "zkhost/stored_fields.h"

#include <stdlib.h>

#include <map>

namespace zkhost {
namespace {

// Save order of each server's fields (one write, so one text line, each).
const std::map<std::string, std::vector<std::string>> &layouts() {
    static const std::map<std::string, std::vector<std::string>> table = {
        // replaceValue was appended to an older layout.
        {"ZK_ORVEL",
         {"version", "center.x", "center.y", "center.z", "brush.x", "brush.y", "brush.z", "size",
          "furSpecular", "crossSpecular", "transparentMorph", "useSpecular", "mode", "lightIndex",
          "diffuseTransport", "lightColorEffect", "replaceValue"}},
        // Saved in an order of its own, every value a real.
        {"ZK_deform",
         {"colorEffect", "morphColor.red", "morphColor.green", "morphColor.blue", "diffuseEffect",
          "diffuseMorphTo", "transparentEffect", "transparentMorphTo", "bumpEffect"}},
        // One fixed record: " bv X Y Z".
        {"ZK_field", {"brush"}},
        {"ZK_SoftLight", {"version", "lightLevel", "lightSize", "lightIndex", "colorLevel"}},
        {"ZK_velvet",
         {"version", "furStartSine", "furSpecular", "furColor.red", "furColor.green",
          "furColor.blue", "reservedValue", "lightIndex", "furDiffuse", "absorbSize", "lightAbsorb",
          "minFurDensity", "softLight", "replaceValue", "useDiffuse"}},
        {"ZK_transparent",
         {"version", "diffuseTransport", "replaceValue", "lightColorEffect", "lightIndex",
          "useDiffuse", "maxDistance", "semiLevel", "byGradient"}},
        {"ZK_lanry",
         {"version", "absorbStart", "lightAbsorb", "baseColor.red", "baseColor.green",
          "baseColor.blue", "effectToBase", "lightIndex", "lightDiffuse"}},
    };
    return table;
}

bool number(const std::string &line, double &value) {
    char *end = nullptr;
    value = strtod(line.c_str(), &end);
    return end != line.c_str() && *end == 0;
}

}  // namespace

std::vector<std::string> storedFieldNames(const std::string &server,
                                          const std::vector<std::string> &lines) {
    std::vector<std::string> names(lines.size());
    auto found = layouts().find(server);
    if (found == layouts().end()) return names;
    std::vector<std::string> layout = found->second;
    // Soft Light stores -1 in place of an animated Light Size, followed by
    // the envelope's key count and one line per key.
    double marker = 0, count = 0;
    if (server == "ZK_SoftLight" && lines.size() > 3 && number(lines[2], marker) &&
        marker == -1.0 && number(lines[3], count) && count >= 0 &&
        count <= static_cast<double>(lines.size())) {
        std::vector<std::string> envelope = {"sizeEnvelope.count"};
        envelope.insert(envelope.end(), static_cast<size_t>(count), "sizeEnvelope.key");
        layout.insert(layout.begin() + 3, envelope.begin(), envelope.end());
    }
    for (size_t i = 0; i < names.size() && i < layout.size(); ++i) names[i] = layout[i];
    return names;
}

std::string storedRecord(const std::string &name) { return name.substr(0, name.find('.')); }

}  // namespace zkhost
