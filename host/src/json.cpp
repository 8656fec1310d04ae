/*
 * Converts between JSON values and the host's numbers and vectors, and parses JSON from a string
 * or a file. NaN and the infinities, which JSON numbers cannot express, are held as the strings
 * "nan", "inf" and "-inf": fromNumber writes them and toNumber reads them back. Failures are
 * thrown as Error with the caller's `where` in front, so the user can find the value at fault.
 */
#include "zkhost/json.h"

#include <limits.h>
#include <math.h>

#include <fstream>
#include <new>
#include <sstream>

#include "zkhost/error.h"
#include "zkhost/io.h"

namespace zkhost {

double toNumber(const Json &value, const std::string &where) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        if (text == "nan") return NAN;
        if (text == "inf") return INFINITY;
        if (text == "-inf") return -INFINITY;
    }
    // Strings other than those three end here too, even "1.5" or "NaN".
    throw Error(where + ": expected a number, found " + brief(value.dump()));
}

long long toInteger(const Json &value, const std::string &where) {
    // The parser keeps integers above INT64_MAX as unsigned and longer ones
    // as doubles; either would wrap in a long long.
    if (value.is_number_unsigned() && value.get<unsigned long long>() > LLONG_MAX)
        throw Error(where + ": " + brief(value.dump()) + " is out of range");
    // True for unsigned values as well, which the check above has held to LLONG_MAX.
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        double number = value.get<double>();
        // 2.0 and 1e3 count as integers, while 2.5 goes on to the error below. An infinity equals
        // its own floor, so it is the range check that refuses it.
        if (number == floor(number)) {
            // -2^63 itself stays out: as a double it may stand for a longer
            // integer text that was rounded onto it.
            if (!(number > -0x1p63 && number < 0x1p63))
                throw Error(where + ": " + brief(value.dump()) + " is out of range");
            return static_cast<long long>(number);
        }
    }
    throw Error(where + ": expected an integer, found " + brief(value.dump()));
}

Vec3 toVec3(const Json &value, const std::string &where) {
    if (!value.is_array() || value.size() != 3)
        throw Error(where + ": expected an array of three numbers, found " + brief(value.dump()));
    return {toNumber(value[0], where), toNumber(value[1], where), toNumber(value[2], where)};
}

Json fromNumber(double value) {
    // Left as a number, a NaN or infinity would be written out as null by the library.
    if (isnan(value)) return "nan";
    if (isinf(value)) return value > 0 ? "inf" : "-inf";
    return value;
}

Json fromVec3(const double value[3]) {
    return Json::array({fromNumber(value[0]), fromNumber(value[1]), fromNumber(value[2])});
}

Json parseJson(const std::string &text, const std::string &where) {
    // Checked while parsing, before the value exists: later copies and
    // walks of a value recurse once per level.
    const Json::parser_callback_t depthCheck = [&where](int depth, Json::parse_event_t event,
                                                        Json &) {
        if (depth >= kJsonDepthLimit && (event == Json::parse_event_t::object_start ||
                                         event == Json::parse_event_t::array_start))
            throw Error(where + ": invalid JSON (nested deeper than " +
                        std::to_string(kJsonDepthLimit) + " levels)");
        // Returning false would silently drop the value from the result. The outermost container
        // starts at depth 0, so exactly kJsonDepthLimit levels are accepted.
        return true;
    };
    try {
        return Json::parse(text, depthCheck);
    } catch (const Json::exception &error) {
        // The library's message quotes the token it stopped at, which can be very long.
        throw Error(where + ": invalid JSON (" + brief(error.what(), 240) + ")");
    } catch (const std::bad_alloc &) {
        throw Error(where + ": out of memory reading its JSON (" + std::to_string(text.size()) +
                    " bytes)");
    }
}

Json readJsonFile(const std::string &path) {
    return parseJson(readInput(path, "file", kSceneFileLimit), inputName(path));
}

}  // namespace zkhost
