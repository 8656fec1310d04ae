// Reading one JSON object of a scene file so that every key it may hold is
// named once, where it is read.
#ifndef ZKHOST_OBJECT_READER_H
#define ZKHOST_OBJECT_READER_H

#include <string>
#include <vector>

#include "zkhost/json.h"

namespace zkhost::sceneread {

// One key as a reader took it: its value when the object holds it.
struct Key {
    const Json *value = nullptr;
    std::string name;

    explicit operator bool() const { return value != nullptr; }
    const Json &operator*() const { return *value; }
    const Json *operator->() const { return value; }
    // `where: "name"`, how a message about the value begins.
    std::string at(const std::string &where) const { return where + ": \"" + name + "\""; }
};

// The parser of an object takes every key it knows before it judges any
// value, then calls finish(), which refuses every other key but those for
// people ("title", "about", "_..."): a misspelt key is then reported as
// itself, with the nearest taken name, rather than as the missing or
// inconsistent value it leaves behind.
class ObjectReader {
  public:
    // `path` places the object in the file ("" for the file itself,
    // "objects[2].geometry"); `file` begins every message.  A value that is
    // not an object holds no keys: its parser says what it expected.
    ObjectReader(const Json &json, std::string path, std::string file);
    // For a record this program writes itself: other keys are let be.
    explicit ObjectReader(const Json &json);

    Key take(const std::string &name);
    // Throws Error `file: unknown key "path.key" (did you mean "..."?)`, or
    // with the taken names listed when none is near, for the first key in
    // the file's order that was not taken.
    void finish() const;

    // A reader for `json`, found in this object under `name` ("camera",
    // "lights[0]").
    ObjectReader child(const Json &json, const std::string &name) const;
    const Json &json() const { return json_; }
    const std::string &file() const { return file_; }

  private:
    const Json &json_;
    std::string path_, file_;
    bool strict_ = true;
    std::vector<std::string> taken_;
};

}  // namespace zkhost::sceneread

#endif
