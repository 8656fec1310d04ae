/*
 * Drives one shader or displacement server of a loaded module through its callback table. The
 * constructor activates the server and fills the table, create() makes the module's instance, and
 * the other methods pass that instance to the callbacks; the destructor destroys it. The methods
 * do not check for an instance, so create() comes first. Each use of a callback follows
 * makeCurrent(), because Host::lookup() names no host. ModuleSet keeps the loaded modules by path,
 * and userFromOptions turns an instance's options into the scripted user that answers its panel.
 */
#include "zkhost/runner.h"

#include <string.h>
#include <sys/stat.h>

namespace zkhost {
namespace {

std::string where(const Module &module, const std::string &server) {
    return module.path() + ": " + server;
}

// Opens the server's interface with `user` queued to answer the panel. Returns the record of the
// first panel opened during the call, or null when none was.
const PanelRecord *runOptions(Host &host, const Module &module, const std::string &className,
                              const std::string &server, int version, void *instance,
                              const ScriptedUser &user) {
    host.makeCurrent();
    PanelHost &panels = host.panels();
    // The count before the call is the index of the next panel: with 3 recorded, a call that opens
    // two returns index 3.
    size_t before = panels.panels().size();
    panels.script(user);
    module.activateInterface(className, server, version, Host::lookup(), instance);
    // The script's error is kept by the panel host and not thrown through the module's own code,
    // so it is picked up once the module has returned.
    if (!panels.scriptError().empty())
        throw Error(where(module, server) + ": " + panels.scriptError());
    // A user nobody met (no panel opened) must not act on a later panel.
    panels.script(ScriptedUser());
    return panels.panels().size() > before ? &panels.panels()[before] : nullptr;
}

}  // namespace

ShaderInstance::ShaderInstance(Host &host, const Module &module, const std::string &server,
                               int version)
    : host_(host), module_(module), server_(server), version_(version) {
    // Zeroed before activation, so a callback the module does not fill in stays null; the tests
    // before the optional calls rely on this.
    memset(&table_, 0, sizeof table_);
    host_.makeCurrent();
    int status = module_.activateShader(server, version, Host::lookup(), table_);
    if (status != 0)
        throw Error(where(module, server) + ": activation with version " + std::to_string(version) +
                    " refused (status " + std::to_string(status) + ")");
}

ShaderInstance::~ShaderInstance() {
    // Without a successful create() there is nothing to destroy.
    if (instance_ && table_.destroy) {
        host_.makeCurrent();
        table_.destroy(instance_);
    }
}

void ShaderInstance::create() {
    // A second create() would overwrite the only pointer to the first instance, which could then
    // not be destroyed.
    if (instance_) throw Error(where(module_, server_) + ": instance exists already");
    if (!table_.create) throw Error(where(module_, server_) + ": no create callback");
    host_.makeCurrent();
    // Starts as null because the module may fail without giving a text.
    const char *error = nullptr;
    instance_ = table_.create(&error);
    if (!instance_)
        throw Error(where(module_, server_) + ": create failed: " + (error ? error : "(no text)"));
}

void ShaderInstance::load(const State &state) {
    host_.makeCurrent();
    // The reader stays alive on the stack for the whole callback, which reads from its stream.
    StateReader reader(state);
    if (table_.load) table_.load(instance_, reader.stream());
}

const PanelRecord *ShaderInstance::options(const ScriptedUser &user) {
    return runOptions(host_, module_, ZK_CLASS_SHADER_INTERFACE, server_, version_, instance_,
                      user);
}

int ShaderInstance::init() {
    host_.makeCurrent();
    // A missing callback counts as status 0, as in prepareFrame and copyFrom.
    return table_.init ? table_.init(instance_) : 0;
}

int ShaderInstance::prepareFrame(int frame, double time) {
    host_.makeCurrent();
    return table_.prepareFrame ? table_.prepareFrame(instance_, frame, time) : 0;
}

void ShaderInstance::evaluate(ShadeSample &sample) {
    host_.makeCurrent();
    if (table_.evaluate) table_.evaluate(instance_, &sample);
}

void ShaderInstance::cleanup() {
    host_.makeCurrent();
    if (table_.cleanup) table_.cleanup(instance_);
}

State ShaderInstance::save(Encoding encoding) {
    host_.makeCurrent();
    StateWriter writer(encoding);
    // Without a save callback the state is whatever a writer holds that nothing was written to.
    if (table_.save) table_.save(instance_, writer.stream());
    return writer.state();
}

unsigned ShaderInstance::flags() {
    host_.makeCurrent();
    return table_.flags ? table_.flags(instance_) : 0;
}

std::string ShaderInstance::describe() {
    host_.makeCurrent();
    // The text belongs to the module; the caller gets its own copy, and an empty string in place
    // of null.
    const char *text = table_.describe ? table_.describe(instance_) : nullptr;
    return text ? text : "";
}

int ShaderInstance::copyFrom(ShaderInstance &source) {
    host_.makeCurrent();
    // The source instance is the first argument and this one the second. This instance's table
    // handles both, so they should come from the same server.
    return table_.copy ? table_.copy(source.instance_, instance_) : 0;
}

DisplacementInstance::DisplacementInstance(Host &host, const Module &module,
                                           const std::string &server, int version)
    : host_(host), module_(module), server_(server), version_(version) {
    memset(&table_, 0, sizeof table_);
    host_.makeCurrent();
    int status = module_.activateDisplacement(server, version, Host::lookup(), table_);
    if (status != 0)
        throw Error(where(module, server) + ": activation with version " + std::to_string(version) +
                    " refused (status " + std::to_string(status) + ")");
}

DisplacementInstance::~DisplacementInstance() {
    if (instance_ && table_.destroy) {
        host_.makeCurrent();
        table_.destroy(instance_);
    }
}

// Picks the create signature by the version given at activation: from 2 on the callback also
// receives the object's id, before that only the error pointer.
void DisplacementInstance::create(ItemId object) {
    if (instance_) throw Error(where(module_, server_) + ": instance exists already");
    host_.makeCurrent();
    const char *error = nullptr;
    if (version_ >= 2) {
        if (table_.create.v2) instance_ = table_.create.v2(&error, object);
    } else if (table_.create.v1) {
        instance_ = table_.create.v1(&error);
    }
    // Also reached when the table has no create callback, since instance_ is then still null; the
    // text is "(no text)".
    if (!instance_)
        throw Error(where(module_, server_) + ": create failed: " + (error ? error : "(no text)"));
}

void DisplacementInstance::load(const State &state) {
    host_.makeCurrent();
    StateReader reader(state);
    if (table_.load) table_.load(instance_, reader.stream());
}

const PanelRecord *DisplacementInstance::options(const ScriptedUser &user) {
    return runOptions(host_, module_, ZK_CLASS_DISPLACEMENT_INTERFACE, server_, version_, instance_,
                      user);
}

int DisplacementInstance::prepareFrame(ItemId object) {
    host_.makeCurrent();
    return table_.prepareFrame ? table_.prepareFrame(instance_, object) : 0;
}

void DisplacementInstance::evaluate(DisplaceSample &sample) {
    host_.makeCurrent();
    if (table_.evaluate) table_.evaluate(instance_, &sample);
}

// Runs one frame over the object: prepareFrame once, then evaluate for each point in order. The
// samples are dropped after their calls, so what evaluate writes into them is not returned.
void DisplacementInstance::pass(const Object &object) {
    prepareFrame(object.id);
    const std::vector<Vec3> &deformed = object.deformedPoints();
    for (size_t i = 0; i < object.points.size(); ++i) {
        DisplaceSample sample;
        for (int k = 0; k < 3; ++k) {
            sample.objectPosition[k] = object.points[i][k];
            // Shares the index with object.points, so the deformed list needs at least as many
            // entries.
            sample.deformedPosition[k] = deformed[i][k];
        }
        evaluate(sample);
    }
}

State DisplacementInstance::save(Encoding encoding) {
    host_.makeCurrent();
    StateWriter writer(encoding);
    if (table_.save) table_.save(instance_, writer.stream());
    return writer.state();
}

unsigned DisplacementInstance::flags() {
    host_.makeCurrent();
    return table_.flags ? table_.flags(instance_) : 0;
}

std::string DisplacementInstance::describe() {
    host_.makeCurrent();
    const char *text = table_.describe ? table_.describe(instance_) : nullptr;
    return text ? text : "";
}

const char *moduleSuffix() {
#ifdef _WIN32
    return ".p";
#else
    return ".so";
#endif
}

std::string resolveModule(const std::string &module, const std::string &modulesDir) {
    struct stat info;
    if (module.find('/') != std::string::npos || stat(module.c_str(), &info) == 0) return module;
    std::string dir = modulesDir.empty() ? "." : modulesDir;
    // "zklanry" and "zklanry.so" both name the deliverable's file.
    const std::string suffix = moduleSuffix();
    bool hasSuffix = module.size() > suffix.size() &&
                     module.compare(module.size() - suffix.size(), suffix.size(), suffix) == 0;
    return dir + "/" + module + (hasSuffix ? "" : suffix);
}

const Module &ModuleSet::get(const std::string &module) {
    std::string path = resolveModule(module, dir_);
    // The resolved path is the key, so "zklanry" and "zklanry.so" share one module when neither
    // exists in the current folder.
    auto it = modules_.find(path);
    // The Module is built before the insertion; if its constructor throws, the set is unchanged
    // and a later call tries again.
    if (it == modules_.end()) it = modules_.emplace(path, std::make_unique<Module>(path)).first;
    return *it->second;
}

// Each option becomes a Set action, in the order of spec.options, and the user ends with OK. `at`
// prefixes the message for a value that cannot be converted.
ScriptedUser userFromOptions(const InstanceSpec &spec, const std::string &at) {
    ScriptedUser user;
    for (const auto &option : spec.options)
        user.actions.push_back(
            {UserAction::Set, option.first,
             userValueFromJson(option.second, at + ": option \"" + option.first + "\"")});
    user.ok = true;
    return user;
}

}  // namespace zkhost
