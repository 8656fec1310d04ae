// Small stand-ins for the host services the zkorvel effects call: the
// three object tables over an in-memory mesh, a light list, memory-backed
// state streams and a recording panel.
#ifndef ORVEL_TEST_FAKES_H
#define ORVEL_TEST_FAKES_H

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "field.h"
#include "zk/frame.h"
#include "zk/host.h"
#include "zk/panel.h"

namespace fake {

struct Mesh {
    std::vector<zk::Vector3> rest;
    std::vector<zk::Vector3> deformed;
    std::vector<std::vector<uint16_t>> polygons;
    // What "LW Object Info" announces; -1 means the mesh's own size.
    int infoPoints = -1, infoPolygons = -1;
    // Extra polygons/points that only "LWObjectAccess" reports.
    int accessExtraPolygons = 0, accessExtraPoints = 0;

    std::vector<PolygonRecord> records;  // built by Host::install
};

// One scene: objects by item id, lights, and which globals exist.
struct Host {
    std::map<ItemId, Mesh> objects;
    std::vector<std::pair<ItemId, std::string>> lights;
    bool withObjectServices = true;
    bool withPanels = true;
    std::vector<std::pair<std::string, std::string>> messages;
    PanelServices *panels = nullptr;

    void install();  // makes this host the one the module's lookup reaches
    // Runs one displacement pass of `field` over object `id`.
    void pass(void *field, ItemId id);
};

Host &current();
void *lookup(const char *name, int);

// Memory streams in either encoding.
struct Saved {
    int encoding = 0;
    std::vector<std::string> writes;  // one entry per write call
    SaveStream stream();
};

struct Loader {
    int encoding = 0;
    std::vector<std::string> items;  // one entry per read call
    size_t next = 0;
    LoadStream stream();
};
Loader loaderFrom(const Saved &saved);

// A recording panel.  Controls keep their type, label, description,
// position and value; openPanel runs `onOpen` and returns `okResult`.
struct Control {
    PanelControl table;  // first, so the module's pointer is ours
    std::string type, label;
    ControlDesc desc;
    int x = 0, y = 0;
    PanelValue value;
};

struct Panels {
    PanelServices services;
    DrawFuncs draw;
    std::string title;
    std::vector<std::unique_ptr<Control>> controls;
    int created = 0, destroyed = 0, openFlags = -1;
    bool failCreate = false;
    int okResult = 1;
    std::vector<intptr_t> popupItemsCount;
    void (*onOpen)(Panels &) = nullptr;

    Panels();
    Control &byLabel(const std::string &label, int nth = 0);
};
Panels &panelsOf(PanelServices *services);

// Text width the fake panel reports: 7 pixels a character.
constexpr int kCharWidth = 7;

}  // namespace fake

#endif
