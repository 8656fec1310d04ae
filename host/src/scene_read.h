// What the scene file's readers share across their files.
#ifndef ZKHOST_SCENE_READ_H
#define ZKHOST_SCENE_READ_H

#include <string>

#include "zkhost/json.h"

namespace zkhost::sceneread {

// The member `key` of an object, or null (also for a non-object).
const Json *member(const Json &json, const char *key);
std::string requireString(const Json &json, const char *key, const std::string &where);
// The text in quotes, shortened for a message.
std::string quote(const std::string &text);

}  // namespace zkhost::sceneread

#endif
