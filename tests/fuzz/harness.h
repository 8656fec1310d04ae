// What the fuzz targets share: the built module files, driven through the
// stand-in host as zkhost drives them; one instance of any handler server
// behind one interface; and failures that stop the fuzzer with the input.
//
// Modules are loaded once per process and never unloaded: the fuzzer's
// coverage counters live inside them and must outlive every input, and
// a host keeps its modules loaded across scenes too.
#ifndef ZK_FUZZ_HARNESS_H
#define ZK_FUZZ_HARNESS_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "zkhost/host.h"
#include "zkhost/instance.h"
#include "zkhost/module_set.h"
#include "zkhost/options.h"
#include "zkhost/resolve.h"
#include "zkhost/session.h"
#include "zkhost/stream.h"

namespace fuzz {

// A handler server of one of the deliverables.
struct Server {
    const char *name;    // short name used in target names: "lanry"
    const char *module;  // deliverable: "zklanry"
    const char *server;  // "ZK_lanry"
    bool displacement;
};
const Server &server(const std::string &name);

// The deliverable's module file, loaded on first use.
const zkhost::Module &module(const std::string &deliverable);
// Loads the deliverables named by a scene; throws Error for other names
// (a scene naming arbitrary files belongs to the module-file target).
zkhost::ModuleSet &deliverables();
bool isDeliverable(const std::string &name);

// Prints what went wrong and aborts, so the fuzzer keeps the input.
[[noreturn]] void fail(const std::string &what);
// A state as readable text for failure reports.
std::string show(const zkhost::State &state);

// Three lights (distant, point, spot) and one object with a triangle and a
// quad: what the state and panel targets shade with and what their popups
// list.
const zkhost::Scene &smallScene();

// Places `sample` at the centroid of the object's polygon `index` (its
// points must lie in the object) and names that polygon.
void placeAtCentroid(ShadeSample &sample, const zkhost::Object &object, size_t index);

// One instance of a shader or displacement server, made at construction.
class Instance {
  public:
    Instance(zkhost::Host &host, const Server &server);

    void load(const zkhost::State &state);
    zkhost::State save(zkhost::Encoding encoding);
    const zkhost::PanelRecord *options(const zkhost::ScriptedUser &user);
    void copyFrom(Instance &source);
    // init, prepareFrame and one sample per polygon of the scene's first
    // object (shaders); one pass over that object (displacements).
    void shade(int frame, double time);

  private:
    zkhost::Host &host_;
    std::unique_ptr<zkhost::ShaderInstance> shader_;
    std::unique_ptr<zkhost::DisplacementInstance> displacement_;
};

// The two saves of one round trip must be byte-identical; `what` names the
// path in the failure report.
void expectSame(const zkhost::State &first, const zkhost::State &second, const std::string &what);

// Each target is a function over one input, found by its name (an unknown
// name aborts).
using TargetFunction = std::function<void(const uint8_t *data, size_t size)>;
TargetFunction target(const std::string &name);

}  // namespace fuzz

#endif
