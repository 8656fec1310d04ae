// A small stand-in host for the module unit tests: lights behind
// "LW Item Info" / "LW Light Info 2", objects behind the three object
// tables, "LW Scene Info 2", "Info Messages", an envelope service that
// counts live envelopes and the scripted panels of panels.h.  Any global
// can be withheld, and every lookup is counted.
#ifndef ZK_TESTS_SUPPORT_HOST_H
#define ZK_TESTS_SUPPORT_HOST_H

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/panels.h"
#include "support/streams.h"
#include "zk/host.h"
#include "zk/mesh.h"

namespace support {

struct Light {
    std::string name;  // empty: the host reports no name
    ItemId id;
    int type;
    double position[3];
    double forward[3];
    double color[3];
    int flags;
};

struct Mesh {
    std::vector<zk::Vector3> rest;
    std::vector<zk::Vector3> deformed;  // empty: as at rest
    std::vector<std::vector<uint16_t>> polygons;
    // What "LW Object Info" announces; -1 means the mesh's own size.
    int infoPoints = -1, infoPolygons = -1;
    // Extra polygons/points that only "LWObjectAccess" reports.
    int accessExtraPolygons = 0, accessExtraPoints = 0;

    std::vector<PolygonRecord> records;  // built by Host::install
};

struct Envelope {
    std::vector<std::pair<double, double>> keys;  // (time, value), linear between
};

// One host at a time: the newest one, or the one installed last, answers.
struct Host {
    std::vector<Light> lights;
    std::map<ItemId, Mesh> objects;
    std::set<std::string> withheld;
    uint32_t renderOptions = 7;
    int lookups = 0;
    std::vector<std::pair<std::string, std::string>> messages;
    std::vector<double> paramTimes;  // times passed to ItemInfo.param

    // Envelope service behaviour.
    bool envelopeCreateFails = false;
    std::vector<Envelope *> live;                     // made and not destroyed
    int editAnswer = 0;                               // what edit returns
    std::vector<std::pair<double, double>> editKeys;  // keys edit leaves
    std::vector<double> evaluatedAt;

    Panels panels;

    Host();
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // Makes this host the one zk::moduleLookup reaches and builds the
    // polygon records of the objects (call again after changing them).
    void install();
    static GlobalLookup lookup;
    const Light *find(ItemId id) const;
    // The samples of one displacement pass over object `id`, point by point.
    std::vector<DisplaceSample> displaceSamples(ItemId id) const;
    // Withholds (or offers again) the three object tables.
    void withholdObjectServices(bool withhold);
};

Host &current();

}  // namespace support

#endif
