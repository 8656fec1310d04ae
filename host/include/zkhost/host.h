// The stand-in host: a scene, the globals modules look up by name, the
// panel services and a record of what modules told the user.
//
// Modules receive `lookup()`, a plain C function; it answers through the
// current host: of the hosts still alive, the one most recently
// constructed or made current.  The host is single-threaded, as the
// modules expect.
//
// Globals offered: "Info Messages", "LW Item Info", "LW Light Info 2",
// "LW Scene Info", "LW Scene Info 2" (render-option word from the scene),
// "LWPanelServices", "LW Object Info", "LWObjectAccess", "LWObjectHelp"
// (objects.h) and "EnvelopeHandler" (envelope.h).  Any of them can be withheld (the
// lookup then answers null); every lookup is counted per name.
//
// Ids the scene does not know answer neutral values: no name (null), type 0,
// colour and parameters (0, 0, 0), flags 0.  An item with an empty name
// answers "".
//
// Every table a lookup answers is read-only to modules (zkhost/tables.h),
// but for "LWPanelServices", whose last slot a module fills by design.
#ifndef ZKHOST_HOST_H
#define ZKHOST_HOST_H

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zk/host.h"
#include "zkhost/envelope.h"
#include "zkhost/objects.h"
#include "zkhost/panel.h"
#include "zkhost/scene.h"
#include "zkhost/tables.h"

namespace zkhost {

class Host {
  public:
    explicit Host(Scene scene = Scene());
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    Scene &scene() { return scene_; }
    const Scene &scene() const { return scene_; }

    // The GlobalLookup handed to activations.
    static GlobalLookup lookup();
    // What a module would get for `name` (counted like a module's lookup).
    void *global(const std::string &name);

    void makeCurrent();
    static Host *current();

    // The names of the globals offered above, the ones worth withholding.
    static const std::vector<std::string> &offeredGlobals();
    void withhold(const std::string &name) { withheld_.insert(name); }
    void offer(const std::string &name) { withheld_.erase(name); }
    void offerAll() { withheld_.clear(); }

    int lookups(const std::string &name) const;
    int totalLookups() const;
    void resetLookups() { lookups_.clear(); }

    // Everything shown through "Info Messages", in order.
    const std::vector<std::pair<std::string, std::string>> &messages() const { return messages_; }
    void clearMessages() { messages_.clear(); }

    PanelHost &panels() { return panels_; }
    ObjectServices &objects() { return objects_; }
    EnvelopeHost &envelopes() { return envelopes_; }

    // A table of one's own answered for `name` in place of the host's
    // (tests put a faulty service in front of the host's this way).
    void addGlobal(const std::string &name, void *table) { extra_[name] = table; }

  private:
    static void *lookupGlobal(const char *name, int useMode);
    static void infoMessage(const char *first, const char *second);

    Scene scene_;
    std::set<std::string> withheld_;
    std::map<std::string, int> lookups_;
    std::vector<std::pair<std::string, std::string>> messages_;
    std::map<std::string, void *> extra_;
    PanelHost panels_;
    ObjectServices objects_{*this};
    EnvelopeHost envelopes_;
    SealedTable<SceneInfo> sceneInfo_;
    SealedTable<SceneInfo2> sceneInfo2_;
};

}  // namespace zkhost

#endif
