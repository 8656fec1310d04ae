// `zkhost render`: the renderer driving the plug-in modules exactly as the
// host application does.  Per worker process: activation, create, load,
// options, init; per frame the deformers, the displacement passes, every
// shader's prepareFrame; per shaded sample each shader of the surface in
// order; then cleanup and destroy.
//
// Scene file keys the renderer adds to those of `zkhost shade` (all optional):
//   scene:  "camera": {"position", "target", "up", "fov" (vertical, degrees)},
//           "background": [r, g, b], "ambient": level, "maxDepth": secondary
//           rays (reflection, transparency), "framesPerSecond" (for --frame).
//   light:  "intensity" (multiplies the colour the modules see too),
//           "shadows": true/false, "coneAngle", "coneEdge" (spotlights, degrees).
//   object: "geometry": {"type": "sphere"|"plane"|"cube"|"cylinder"|"torus",
//           "resolution": N} or {"type": "obj", "file": PATH (relative to the
//           scene file)}; "position", "rotation" (degrees about X, then Y,
//           then Z), "scale" (number or triple); "surface": {"color",
//           "luminosity", "diffuse", "specular", "glossiness", "mirror",
//           "transparency", "doubleSided"}; "deformers": [{"type": "stretch"|"bend"|"twist"|
//           "wave", "axis", "toward" ("x", "y" or "z"), "amount" (number or
//           [[time, value], ...]), "center", "wavelength", "speed"}];
//           "selfShadow": false to keep an object's shadow off itself.
// A scene without "renderOptions" renders with the ray-tracing switches on (7).
#ifndef ZKRENDER_JOB_H
#define ZKRENDER_JOB_H

#include <string>
#include <vector>

#include "zkhost/scene.h"
#include "zkrender/image.h"
#include "zkrender/scene.h"

namespace zkrender {

struct RenderOptions {
    std::string scenePath;
    std::string output;  // PNG file
    bool frameGiven = false;
    int frame = 0;
    int width = 320, height = 240;
    int samples = 1;
    int jobs = 1;
    std::string modulesDir;
    std::vector<std::string> withhold;
    bool progress = false;  // draw a progress bar on standard error
};

// Makes the renderer's geometry types known to the host's scene loader;
// OBJ paths are read relative to baseDir.
void registerGeometry(const std::string &baseDir);

// Loads the scene file with the renderer's geometry types; throws
// zkhost::Error for anything malformed.
zkhost::Scene loadRenderScene(const std::string &path);

// The renderer's view of a host scene (the frame's deformation not yet
// applied).  Throws zkhost::Error naming the file and the bad key.
RenderScene buildRenderScene(const zkhost::Scene &scene);

// Renders the frame; throws zkhost::Error on a bad scene, a module that
// refuses, or a worker that fails.
Image render(const RenderOptions &options);

// render() and write the PNG.
void renderToFile(const RenderOptions &options);

}  // namespace zkrender

#endif
