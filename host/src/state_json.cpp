/*
 * Converts a State to and from its JSON form, as hex digits for a binary state and as an array of
 * lines for a text one. readState does the checking for both scene files and parseState, and
 * stateJson writes the shape that readState accepts.
 */
#include "scene_read.h"
#include "zkhost/error.h"
#include "zkhost/scene.h"

namespace zkhost {

using sceneread::Key;
using sceneread::requireString;

State sceneread::readState(ObjectReader &r, const std::string &where) {
    if (!r.json().is_object()) throw Error(where + ": expected an object with \"encoding\"");
    // All three keys are taken whatever the encoding, so a text state that also carries "hex"
    // simply has it ignored.
    const Key encodingKey = r.take("encoding"), lines = r.take("lines"), hex = r.take("hex");
    r.finish();
    // requireString's message names the place already; parseEncoding's does not.
    const std::string name = requireString(encodingKey, where);
    Encoding encoding;
    try {
        encoding = parseEncoding(name);
    } catch (const Error &error) {
        throw Error(where + ": " + error.what());
    }
    if (encoding == Encoding::Binary) {
        std::string digits = requireString(hex, where);
        try {
            return State::fromHex(digits);
        } catch (const Error &error) {
            throw Error(where + ": " + error.what());
        }
    }
    // A missing "lines" is caught here too, before it is dereferenced; an empty array is accepted.
    if (!lines || !lines->is_array()) throw Error(lines.at(where) + " must be an array of strings");
    std::vector<std::string> text;
    for (const Json &line : *lines) {
        if (!line.is_string()) throw Error(lines.at(where) + " must be an array of strings");
        const std::string &value = line.get_ref<const std::string &>();
        // One entry stands for one line, so "a\nb" has to be given as "a" and "b".
        if (value.find('\n') != std::string::npos) throw Error(where + ": a line holds a newline");
        text.push_back(value);
    }
    return State::fromLines(text);
}

// A state this program wrote (the page's workers pass them on): other keys
// are let be.
State parseState(const Json &json, const std::string &where) {
    sceneread::ObjectReader r(json);
    return sceneread::readState(r, where);
}

Json stateJson(const State &state) {
    Json json = Json::object();
    json["encoding"] = encodingName(state.encoding);
    if (state.encoding == Encoding::Binary) {
        json["hex"] = state.hex();
    } else {
        // Set even when there are no lines, because readState refuses a text state without the
        // array.
        json["lines"] = Json::array();
        for (const std::string &line : state.lines()) json["lines"].push_back(line);
    }
    return json;
}

}  // namespace zkhost
