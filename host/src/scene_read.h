// What the scene file's readers share across their files.
#ifndef ZKHOST_SCENE_READ_H
#define ZKHOST_SCENE_READ_H

#include <string>

#include "object_reader.h"
#include "zkhost/json.h"
#include "zkhost/stream.h"

namespace zkhost::sceneread {

std::string requireString(const Key &key, const std::string &where);
// The text in quotes, shortened for a message.
std::string quote(const std::string &text);
// A stored state: {"encoding": "text", "lines": [...]} or {"encoding":
// "binary", "hex": "..."}; finishes the reader before judging any value.
State readState(ObjectReader &r, const std::string &where);

}  // namespace zkhost::sceneread

#endif
