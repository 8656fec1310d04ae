#include "scene_read.h"
#include "zkhost/error.h"
#include "zkhost/scene.h"

namespace zkhost {

using sceneread::member;
using sceneread::requireString;

State parseState(const Json &json, const std::string &where) {
    if (!json.is_object()) throw Error(where + ": expected an object with \"encoding\"");
    Encoding encoding;
    try {
        encoding = parseEncoding(requireString(json, "encoding", where));
    } catch (const Error &error) {
        throw Error(where + ": " + error.what());
    }
    if (encoding == Encoding::Binary) {
        std::string hex = requireString(json, "hex", where);
        try {
            return State::fromHex(hex);
        } catch (const Error &error) {
            throw Error(where + ": " + error.what());
        }
    }
    const Json *lines = member(json, "lines");
    if (!lines || !lines->is_array())
        throw Error(where + ": \"lines\" must be an array of strings");
    std::vector<std::string> text;
    for (const Json &line : *lines) {
        if (!line.is_string()) throw Error(where + ": \"lines\" must be an array of strings");
        const std::string &value = line.get_ref<const std::string &>();
        if (value.find('\n') != std::string::npos) throw Error(where + ": a line holds a newline");
        text.push_back(value);
    }
    return State::fromLines(text);
}

Json stateJson(const State &state) {
    Json json = Json::object();
    json["encoding"] = encodingName(state.encoding);
    if (state.encoding == Encoding::Binary) {
        json["hex"] = state.hex();
    } else {
        json["lines"] = Json::array();
        for (const std::string &line : state.lines()) json["lines"].push_back(line);
    }
    return json;
}

}  // namespace zkhost
