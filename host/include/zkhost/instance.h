// The life cycle a host runs for one instance:
//   activation (version 2 unless told otherwise) -> create -> load (given
//   state) -> options (the interface server with a scripted user) -> init
//   -> prepareFrame -> evaluate ... -> save -> destroy (by the destructor).
//
//   zkhost::Host host(zkhost::loadScene("scene.json"));
//   zkhost::Module module("build/modules/zklanry.so");
//   zkhost::ShaderInstance shader(host, module, "ZK_lanry");
//   shader.create();
//   shader.init();
//   shader.prepareFrame(0, 0.0);
//   shader.evaluate(sample);
//
// Every step throws Error when the module refuses (activation status,
// create's error text, a scripted user whose labels or values do not fit).
#ifndef ZKHOST_INSTANCE_H
#define ZKHOST_INSTANCE_H

#include <string>

#include "zk/host.h"
#include "zkhost/host.h"
#include "zkhost/module.h"
#include "zkhost/panel.h"
#include "zkhost/stream.h"

namespace zkhost {

// What a shader and a displacement instance share: the activated table, the
// instance the module made, and the callbacks both table layouts name alike.
template <typename Table>
class HandlerInstance {
  public:
    ~HandlerInstance();  // destroy, when created
    HandlerInstance(const HandlerInstance &) = delete;
    HandlerInstance &operator=(const HandlerInstance &) = delete;

    void load(const State &state);
    // Runs the interface server on this instance; returns the panel it
    // showed (null when the module made none, e.g. panel services withheld).
    const PanelRecord *options(const ScriptedUser &user);
    State save(Encoding encoding);
    unsigned flags();
    std::string describe();  // empty when the table has no describe (version 1)

    void *instance() const { return instance_; }
    const Table &table() const { return table_; }
    const std::string &server() const { return server_; }
    int version() const { return version_; }

  protected:
    HandlerInstance(Host &host, const Module &module, const std::string &server, int version,
                    const char *interfaceClass);
    // Throws unless the activation answered 0.
    void activated(int status) const;
    // Throws when the instance exists already; makes the host current.
    void beforeCreate();
    // Keeps what create returned; throws with its error text when null.
    void created(void *instance, const char *error);
    std::string where() const;

    Host &host_;
    const Module &module_;
    std::string server_;
    int version_;
    const char *interfaceClass_;
    Table table_;
    void *instance_ = nullptr;
};

extern template class HandlerInstance<HandlerTable>;
extern template class HandlerInstance<DisplacementHandlerTable>;

class ShaderInstance : public HandlerInstance<HandlerTable> {
  public:
    ShaderInstance(Host &host, const Module &module, const std::string &server, int version = 2);

    void create();
    int init();
    int prepareFrame(int frame, double time);
    void evaluate(ShadeSample &sample);
    void cleanup();
    int copyFrom(ShaderInstance &source);
};

class DisplacementInstance : public HandlerInstance<DisplacementHandlerTable> {
  public:
    DisplacementInstance(Host &host, const Module &module, const std::string &server,
                         int version = 2);

    // Version 2 hands the object's id to create; version 1 does not.
    void create(ItemId object = 0);
    int prepareFrame(ItemId object);  // begins a pass
    void evaluate(DisplaceSample &sample);
    // One pass over an object: prepareFrame, then every point in index order.
    void pass(const Object &object);
};

}  // namespace zkhost

#endif
