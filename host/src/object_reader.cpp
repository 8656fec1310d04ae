/*
 * Records each key name a parser asks for, then compares the object's keys with that record. Calls
 * to take() must therefore come before finish(), or a valid key is refused.
 */
#include "object_reader.h"

#include <algorithm>

#include "zkhost/error.h"
#include "zkhost/io.h"
#include "zkhost/names.h"

namespace zkhost::sceneread {
namespace {

bool forPeople(const std::string &key) {
    return key == "title" || key == "about" || (!key.empty() && key[0] == '_');
}

}  // namespace

ObjectReader::ObjectReader(const Json &json, std::string path, std::string file)
    : json_(json), path_(std::move(path)), file_(std::move(file)) {}

ObjectReader::ObjectReader(const Json &json) : json_(json), strict_(false) {}

// The name is recorded even when the object lacks it, so it can still be suggested. The value
// points into the JSON, which must outlive the Key.
Key ObjectReader::take(const std::string &name) {
    taken_.push_back(name);
    Key key;
    key.name = name;
    if (json_.is_object()) {
        auto it = json_.find(name);
        if (it != json_.end()) key.value = &*it;
    }
    return key;
}

void ObjectReader::finish() const {
    if (!strict_ || !json_.is_object()) return;
    for (auto it = json_.begin(); it != json_.end(); ++it) {
        const std::string &key = it.key();
        if (forPeople(key) || std::find(taken_.begin(), taken_.end(), key) != taken_.end())
            continue;
        const std::string near = nearestName(key, taken_);
        const std::string full = brief(path_.empty() ? key : path_ + "." + key);
        std::string list;
        for (const std::string &name : taken_) list += (list.empty() ? "" : ", ") + name;
        throw Error(
            file_ + ": unknown key \"" + full + "\"" +
            (near.empty() ? " (known here: " + list + ")" : " (did you mean \"" + near + "\"?)"));
    }
}

// Strictness is copied because the constructor used here makes a strict reader. The child's taken
// names start empty: keys taken by the parent don't count for it.
ObjectReader ObjectReader::child(const Json &json, const std::string &name) const {
    ObjectReader reader(json, path_.empty() ? name : path_ + "." + name, file_);
    reader.strict_ = strict_;
    return reader;
}

}  // namespace zkhost::sceneread
