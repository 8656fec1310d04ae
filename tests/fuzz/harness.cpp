/*
 * Finds a handler server by its short name, loads its module once per process and wraps one
 * instance of it in Instance. Instance holds either a shader or a displacement and forwards each
 * call to the one it made, so a target can load, save, copy, open the panel or shade without
 * knowing the kind. An unknown server name or two differing saves end in fail, which aborts the
 * process.
 */
#include "harness.h"

#include <stdio.h>
#include <stdlib.h>

#include <map>

#include "zkhost/error.h"
#include "zkhost/sample.h"

namespace fuzz {
namespace {

// Several servers live in zkorvel, so a module name alone does not identify a server. The last
// field decides which kind of instance the Instance constructor makes.
const Server kServers[] = {
    {"lanry", "zklanry", "ZK_lanry", false},   {"softlight", "zkmellow", "ZK_SoftLight", false},
    {"velvet", "zkplush", "ZK_velvet", false}, {"transparent", "zkclear", "ZK_transparent", false},
    {"orvel", "zkorvel", "ZK_ORVEL", false},   {"deform", "zkorvel", "ZK_deform", false},
    {"field", "zkorvel", "ZK_field", true},
};

// Lists each module of the table above once. A module added there must be added here too, or
// isDeliverable rejects its name.
const char *const kDeliverables[] = {"zklanry", "zkmellow", "zkplush", "zkclear", "zkorvel"};

}  // namespace

const Server &server(const std::string &name) {
    for (const Server &s : kServers)
        if (name == s.name) return s;
    fail("no handler server \"" + name + "\"");
}

// The set is made on the first call, and the returned reference stays valid until the process
// ends.
zkhost::ModuleSet &deliverables() {
    // Never destroyed: see harness.h.
    static zkhost::ModuleSet *set = new zkhost::ModuleSet(ZK_MODULE_DIR);
    return *set;
}

const zkhost::Module &module(const std::string &deliverable) {
    return deliverables().get(deliverable);
}

// Matches the whole name, with or without the platform's module suffix, so a name with a folder in
// front is refused.
bool isDeliverable(const std::string &name) {
    for (const char *deliverable : kDeliverables)
        if (name == deliverable || name == std::string(deliverable) + zkhost::moduleSuffix())
            return true;
    return false;
}

void fail(const std::string &what) {
    fprintf(stderr, "fuzz target failure: %s\n", what.c_str());
    fflush(stderr);
    abort();
}

// Brackets around each text line make leading spaces and empty lines visible in a report.
std::string show(const zkhost::State &state) {
    if (state.encoding == zkhost::Encoding::Binary) return "binary " + state.hex();
    std::string text = "text";
    for (const std::string &line : state.lines()) text += " [" + line + "]";
    return text;
}

// Parsed on the first call and shared afterwards. Polygons hold zero-based indices into points,
// and deformed lists a position for each of those five points in the same order.
const zkhost::Scene &smallScene() {
    static const zkhost::Scene scene = zkhost::parseScene(zkhost::Json::parse(R"({
          "lights": [
            {"name": "Sun", "type": 0, "direction": [0, 0, -1]},
            {"name": "Bulb", "type": 1, "position": [0, 0, 2], "color": [1, 0.5, 0.25]},
            {"name": "Spot", "type": 2, "position": [1, 1, 3], "direction": [0, 0, -1],
             "flags": 2}
          ],
          "objects": [
            {"name": "Patch",
             "points": [[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 1, 0.5], [2, 0, 0]],
             "polygons": [[0, 1, 2], [1, 4, 3, 2]],
             "deformed": [[0, 0, 0], [1.5, 0, 0], [0, 1, 0], [1.5, 1, 0.5], [2.5, 0, 0]]}
          ]})"),
                                                          "small scene");
    return scene;
}

// Averages the polygon's corners: the quad 1, 4, 3, 2 of smallScene gives (1, 0.5, 0.125). Object
// and world position get the same value, so no object transform is applied. The index is not
// checked, and the polygon needs at least one point.
void placeAtCentroid(ShadeSample &sample, const zkhost::Object &object, size_t index) {
    const std::vector<int> &polygon = object.polygons[index];
    for (int k = 0; k < 3; ++k) {
        double sum = 0;
        for (int point : polygon) sum += object.points[static_cast<size_t>(point)][k];
        sample.objectPosition[k] = sample.worldPosition[k] =
            sum / static_cast<double>(polygon.size());
    }
    sample.polygonIndex = static_cast<int32_t>(index);
}

// Exactly one of the two pointers is set here, and the other methods choose their path by testing
// it. The host is kept by reference and must outlive the instance.
Instance::Instance(zkhost::Host &host, const Server &server) : host_(host) {
    const zkhost::Module &file = module(server.module);
    if (server.displacement) {
        displacement_ = std::make_unique<zkhost::DisplacementInstance>(host, file, server.server);
        // A scene without objects passes 0 as the object id.
        displacement_->create(host.scene().objects.empty() ? 0 : host.scene().objects[0].id);
    } else {
        shader_ = std::make_unique<zkhost::ShaderInstance>(host, file, server.server);
        shader_->create();
    }
}

void Instance::load(const zkhost::State &state) {
    if (shader_)
        shader_->load(state);
    else
        displacement_->load(state);
}

zkhost::State Instance::save(zkhost::Encoding encoding) {
    return shader_ ? shader_->save(encoding) : displacement_->save(encoding);
}

const zkhost::PanelRecord *Instance::options(const zkhost::ScriptedUser &user) {
    return shader_ ? shader_->options(user) : displacement_->options(user);
}

// Both instances must be of the same kind, since the source is read through the same pointer that
// is set here.
void Instance::copyFrom(Instance &source) {
    if (shader_) {
        shader_->copyFrom(*source.shader_);
        return;
    }
    // The displacement path calls the handler table directly, so the host is made current first.
    // Without a copy entry the target keeps its settings.
    host_.makeCurrent();
    const DisplacementHandlerTable &table = displacement_->table();
    if (table.copy.v2)
        table.copy.v2(source.displacement_->instance(), displacement_->instance(), 0);
}

// Does nothing for a scene without objects. Displacements ignore frame and time.
void Instance::shade(int frame, double time) {
    if (host_.scene().objects.empty()) return;
    const zkhost::Object &object = host_.scene().objects[0];
    if (displacement_) {
        displacement_->pass(object);
        return;
    }
    shader_->init();
    shader_->prepareFrame(frame, time);
    for (size_t j = 0; j < object.polygons.size(); ++j) {
        // Each polygon starts from a fresh default sample, so nothing evaluate writes into one
        // sample reaches the next.
        ShadeSample sample = zkhost::defaultSample(&object);
        placeAtCentroid(sample, object, j);  // seen from above
        sample.raySource[0] = 0.3;
        sample.cosine = 0.9;
        zkhost::SampleContext context(host_.scene());
        context.attach(sample);
        shader_->evaluate(sample);
    }
}

// States in different encodings count as different even if their bytes agree.
void expectSame(const zkhost::State &first, const zkhost::State &second, const std::string &what) {
    if (first.encoding == second.encoding && first.data == second.data) return;
    fail(what + ":\n  first:  " + show(first) + "\n  second: " + show(second));
}

}  // namespace fuzz
