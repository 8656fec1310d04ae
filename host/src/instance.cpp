/*
 * Drives a handler that a module exposes as a table of callbacks. The base constructor zeroes the
 * table, the derived constructor has the module fill it, and a refused activation throws. create()
 * must come next, because the later calls pass instance_ to the callbacks; beforeCreate() and
 * created() bracket it for both kinds of handler. The host is made current before each entry into
 * the module. Apart from create, an empty callback slot is skipped and yields a neutral result
 * such as 0 or empty text.
 */
#include "zkhost/instance.h"

#include <string.h>

namespace zkhost {
template <typename Table>
HandlerInstance<Table>::HandlerInstance(Host &host, const Module &module, const std::string &server,
                                        int version, const char *interfaceClass)
    : host_(host),
      module_(module),
      server_(server),
      version_(version),
      interfaceClass_(interfaceClass) {
    // A slot that activation leaves unset must read as null, since the later methods test the
    // pointer before calling it.
    memset(&table_, 0, sizeof table_);
    host_.makeCurrent();
}

template <typename Table>
HandlerInstance<Table>::~HandlerInstance() {
    // A failed create leaves instance_ null, so destroy runs only for an instance the module
    // really handed out.
    if (instance_ && table_.destroy) {
        host_.makeCurrent();
        table_.destroy(instance_);
    }
}

template <typename Table>
std::string HandlerInstance<Table>::where() const {
    return module_.path() + ": " + server_;
}

template <typename Table>
void HandlerInstance<Table>::activated(int status) const {
    if (status != 0)
        throw Error(where() + ": activation with version " + std::to_string(version_) +
                    " refused (status " + std::to_string(status) + ")");
}

template <typename Table>
void HandlerInstance<Table>::beforeCreate() {
    // A second create would overwrite instance_, and the first instance could then no longer be
    // destroyed.
    if (instance_) throw Error(where() + ": instance exists already");
    host_.makeCurrent();
}

template <typename Table>
void HandlerInstance<Table>::created(void *instance, const char *error) {
    instance_ = instance;
    // A null instance is the sign of failure, whatever the error text says; the text itself may be
    // null too.
    if (!instance_) throw Error(where() + ": create failed: " + (error ? error : "(no text)"));
}

template <typename Table>
void HandlerInstance<Table>::load(const State &state) {
    host_.makeCurrent();
    StateReader reader(state);
    if (table_.load) table_.load(instance_, reader.stream());
}

template <typename Table>
const PanelRecord *HandlerInstance<Table>::options(const ScriptedUser &user) {
    host_.makeCurrent();
    PanelHost &panels = host_.panels();
    // Remembers the panel count so that the first panel opened by this activation can be found.
    // With 2 panels before the call, a new one sits at index 2; if the count stays 2, the result
    // is null.
    size_t before = panels.panels().size();
    // The script has to be in place before activation, because the panels are opened and answered
    // inside that call.
    panels.script(user);
    module_.activateInterface(interfaceClass_, server_, version_, Host::lookup(), instance_);
    if (!panels.scriptError().empty()) throw Error(where() + ": " + panels.scriptError());
    // A user nobody met (no panel opened) must not act on a later panel.
    panels.script(ScriptedUser());
    return panels.panels().size() > before ? &panels.panels()[before] : nullptr;
}

template <typename Table>
State HandlerInstance<Table>::save(Encoding encoding) {
    host_.makeCurrent();
    StateWriter writer(encoding);
    if (table_.save) table_.save(instance_, writer.stream());
    return writer.state();
}

template <typename Table>
unsigned HandlerInstance<Table>::flags() {
    host_.makeCurrent();
    return table_.flags ? table_.flags(instance_) : 0;
}

template <typename Table>
std::string HandlerInstance<Table>::describe() {
    host_.makeCurrent();
    const char *text = table_.describe ? table_.describe(instance_) : nullptr;
    return text ? text : "";
}

// The member templates are defined in this source file, so each table type in use needs an
// explicit instantiation here.
template class HandlerInstance<HandlerTable>;
template class HandlerInstance<DisplacementHandlerTable>;

ShaderInstance::ShaderInstance(Host &host, const Module &module, const std::string &server,
                               int version)
    : HandlerInstance(host, module, server, version, ZK_CLASS_SHADER_INTERFACE) {
    // Runs in the constructor body, after the base has zeroed the table and made the host current.
    // A throw here still runs the base destructor.
    activated(module_.activateShader(server, version, Host::lookup(), table_));
}

void ShaderInstance::create() {
    beforeCreate();
    if (!table_.create) throw Error(where() + ": no create callback");
    // Starts as null so that created() can tell when the callback gave no text.
    const char *error = nullptr;
    void *instance = table_.create(&error);
    created(instance, error);
}

int ShaderInstance::init() {
    host_.makeCurrent();
    // A handler without this callback reports 0, the same value that activated() takes as success.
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

int ShaderInstance::copyFrom(ShaderInstance &source) {
    host_.makeCurrent();
    // The source comes first and this instance second. The callback is taken from this instance's
    // table, so the source must be one that this handler understands.
    return table_.copy ? table_.copy(source.instance_, instance_) : 0;
}

DisplacementInstance::DisplacementInstance(Host &host, const Module &module,
                                           const std::string &server, int version)
    : HandlerInstance(host, module, server, version, ZK_CLASS_DISPLACEMENT_INTERFACE) {
    activated(module_.activateDisplacement(server, version, Host::lookup(), table_));
}

void DisplacementInstance::create(ItemId object) {
    beforeCreate();
    const char *error = nullptr;
    void *instance = nullptr;
    // The create slot has two signatures, and the activated version decides which is called:
    // version 1 gets only the error pointer, version 2 and up also the object's id. An empty slot
    // leaves instance null, which created() reports as a failure.
    if (version_ >= 2) {
        if (table_.create.v2) instance = table_.create.v2(&error, object);
    } else if (table_.create.v1) {
        instance = table_.create.v1(&error);
    }
    created(instance, error);
}

int DisplacementInstance::prepareFrame(ItemId object) {
    host_.makeCurrent();
    return table_.prepareFrame ? table_.prepareFrame(instance_, object) : 0;
}

void DisplacementInstance::evaluate(DisplaceSample &sample) {
    host_.makeCurrent();
    if (table_.evaluate) table_.evaluate(instance_, &sample);
}

void DisplacementInstance::pass(const Object &object) {
    // Preparation comes once per object, before its first point is evaluated.
    prepareFrame(object.id);
    // Both point lists are read with the same index, so the deformed list must be at least as long
    // as object.points.
    const std::vector<Vec3> &deformed = object.deformedPoints();
    for (size_t i = 0; i < object.points.size(); ++i) {
        // A new sample for each point keeps what the callback writes for one point from reaching
        // the next.
        DisplaceSample sample;
        for (int k = 0; k < 3; ++k) {
            sample.objectPosition[k] = object.points[i][k];
            sample.deformedPosition[k] = deformed[i][k];
        }
        evaluate(sample);
    }
}

}  // namespace zkhost
