// Random scenes and meshes.
#ifndef ZKHOST_VALIDATE_RANDOM_SCENES_H
#define ZKHOST_VALIDATE_RANDOM_SCENES_H

#include <string>
#include <vector>

#include "random.h"
#include "zkhost/scene.h"

namespace zkhost::validate {

// Lights of every type with names of every kind; objects with grids, loose
// polygons (some degenerate, some with points out of range), deformed
// copies; a few non-finite coordinates.
Scene randomScene(Rng &rng, int level);
void randomMesh(Rng &rng, int level, Object &object);

}  // namespace zkhost::validate

#endif
