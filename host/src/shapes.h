// The geometry the host makes itself (the generated shapes, OBJ and glTF
// files) and the registered geometry sources.
#ifndef ZKHOST_SHAPES_H
#define ZKHOST_SHAPES_H

#include <string>
#include <vector>

#include "object_reader.h"
#include "zkhost/json.h"
#include "zkhost/scene.h"

namespace zkhost::sceneread {

bool isShape(const std::string &type);
// A generated shape, "obj" or "gltf".
bool isBuiltIn(const std::string &type);

struct RegisteredSource {
    GeometrySource source;
    std::vector<std::string> keys;
};
// The source registered for `type`, or null.
const RegisteredSource *registeredSource(const std::string &type);
// Every geometry type: the shapes, "obj", "gltf", then the registered ones.
std::vector<std::string> geometryTypes();

// Fills the object from a built-in geometry description, whose "type" the
// reader has taken; a file's path is relative to the scene file's folder.
void builtInGeometry(ObjectReader &g, const std::string &type, Object &object,
                     const std::string &where, const std::string &sceneFile);

}  // namespace zkhost::sceneread

#endif
