// Edits the page makes to a scene beyond its instances: a key of the file
// replaced in its own text, a model placed in view, and the checks an
// uploaded model file passes before it is read.
#ifndef ZKSERVE_SCENE_EDIT_H
#define ZKSERVE_SCENE_EDIT_H

#include <string>

#include "zkhost/json.h"
#include "zkhost/scene.h"

namespace zkserve {

using zkhost::Json;

// `text` (a JSON object, as a scene file holds it) with the value of its
// top-level `key` replaced by `value`, every other byte as it was; a key
// the text lacks is put first.  Where the key is given twice, the last
// (the one a reader takes) is replaced.  Throws zkhost::Error when the
// text is not a JSON object.
std::string withTopLevelKey(const std::string &text, const std::string &key, const Json &value);

// Where a model brought into `scene` goes so that it is in view: centred
// on the camera's target and scaled so that its bounds fill half the
// picture's height (or width, for a picture taller than wide) at
// `aspect` (width / height).  {"position": [x, y, z], "scale": s}, or null
// for a model without extent.
Json placementInView(const zkhost::Scene &scene, const zkhost::Object &object, double aspect);

// The model file extension name ends in, in any case: ".obj", ".gltf" or
// ".glb" (lower case) after at least one other character; null for none.
const char *modelExtension(const std::string &name);

// A model file's name as the page gives it, made safe to use as a file
// name in a folder: its last part, letters, digits, '-', '_' and '.' only,
// no leading dot, the extension ".obj", ".gltf" or ".glb" in lower case.
// Throws zkhost::Error for another extension.
std::string safeModelName(const std::string &given);

// Refuses (zkhost::Error) an uploaded glTF or GLB whose buffers or images
// name a file: an upload brings no files along, so any name would be a
// path into the server's machine.  Data URIs and a GLB's own chunk pass.
void checkSelfContained(const std::string &bytes, const std::string &name);

}  // namespace zkserve

#endif
