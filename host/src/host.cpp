/*
 * Answers modules that ask by name for the host's services, using the scene of the current Host.
 * The plain function from lookup() passes a name to that host's global(), which counts the
 * request, applies withheld_ and then extra_, and only then tries the built-in services. The item
 * and light callbacks receive just an id, so they too go through Host::current() on each call.
 * Their tables are therefore shared by all hosts, while the scene records belong to one host, and
 * makeCurrent() decides whose scene is seen.
 */
#include "zkhost/host.h"

#include <string.h>

#include <cmath>

#include "live.h"

namespace zkhost {
namespace {

// Null when there is no current host or the id is not a light's; the callers below turn that into
// zeros.
const Light *findLight(ItemId id) {
    Host *host = Host::current();
    return host ? host->scene().light(id) : nullptr;
}

void copy3(const Vec3 &from, double out[3]) {
    if (!out) return;
    out[0] = from[0];
    out[1] = from[1];
    out[2] = from[2];
}

// "LW Item Info": lights (type 1) and objects (type 0) in scene order.
ItemId itemFirst(int type, ItemId) {
    Host *host = Host::current();
    if (!host) return 0;
    const Scene &scene = host->scene();
    if (type == ZK_ITEM_LIGHT) return scene.lights.empty() ? 0 : scene.lights.front().id;
    if (type == ZK_ITEM_OBJECT) return scene.objects.empty() ? 0 : scene.objects.front().id;
    return 0;
}

// Finds the id among the lights, then among the objects, and returns its successor in that same
// list. The last light answers 0 and does not run on into the objects, so each type is walked
// separately from its own itemFirst.
ItemId itemNext(ItemId id) {
    Host *host = Host::current();
    if (!host || !id) return 0;
    const Scene &scene = host->scene();
    for (size_t i = 0; i < scene.lights.size(); ++i)
        if (scene.lights[i].id == id)
            return i + 1 < scene.lights.size() ? scene.lights[i + 1].id : 0;
    for (size_t i = 0; i < scene.objects.size(); ++i)
        if (scene.objects[i].id == id)
            return i + 1 < scene.objects.size() ? scene.objects[i + 1].id : 0;
    return 0;
}

const char *itemName(ItemId id) {
    Host *host = Host::current();
    if (!host) return nullptr;
    const std::string *name = nullptr;
    // The result points into the scene's own string and is not a copy, so it lasts only as long as
    // that string stays unchanged.
    if (const Light *light = host->scene().light(id)) name = &light->name;
    if (const Object *object = name ? nullptr : host->scene().object(id)) name = &object->name;
    if (!name) return nullptr;
    return name->c_str();
}

// Only a light's position and forward direction are answered. Objects, unknown ids and other codes
// give a zero vector, so out is written whenever it is not null.
void itemParam(ItemId id, int code, double, double out[3]) {
    Vec3 value{0, 0, 0};
    if (const Light *light = findLight(id)) {
        if (code == ZK_PARAM_POSITION) value = light->position;
        if (code == ZK_PARAM_FORWARD) value = light->direction;
    }
    copy3(value, out);
}

int lightType(ItemId id) {
    const Light *light = findLight(id);
    return light ? light->type : 0;
}

void lightColor(ItemId id, double, double out[3]) {
    const Light *light = findLight(id);
    copy3(light ? light->color : Vec3{0, 0, 0}, out);
}

int lightFlags(ItemId id) {
    const Light *light = findLight(id);
    return light ? light->flags : 0;
}

// The process-wide tables, sealed once filled (made on first use, after
// the validator may have chosen to watch them).
ItemInfo *itemInfo() {
    // Built once per process. This works for several hosts because the functions in it hold no
    // host and look up the current one when called.
    static SealedTable<ItemInfo> table(ZK_GLOBAL_ITEM_INFO, [] {
        ItemInfo value;
        memset(&value, 0, sizeof value);
        value.first = itemFirst;
        value.next = itemNext;
        value.name = itemName;
        value.param = itemParam;
        return value;
    }());
    return table.get();
}

LightInfo *lightInfo() {
    static SealedTable<LightInfo> table(ZK_GLOBAL_LIGHT_INFO, [] {
        LightInfo value;
        memset(&value, 0, sizeof value);
        value.type = lightType;
        value.color = lightColor;
        value.flags = lightFlags;
        return value;
    }());
    return table.get();
}

}  // namespace

Host::Host(Scene scene)
    : scene_(std::move(scene)),
      sceneInfo_(ZK_GLOBAL_SCENE_INFO, SceneInfo()),
      sceneInfo2_(ZK_GLOBAL_SCENE_INFO_2, SceneInfo2()) {
    Live<Host>::add(this);
}

Host::~Host() { Live<Host>::remove(this); }

// Moves this host to the front of the live ones, so that current(), and with it every callback
// here, uses its scene.
void Host::makeCurrent() { Live<Host>::raise(this); }
Host *Host::current() { return Live<Host>::newest(); }
GlobalLookup Host::lookup() { return &Host::lookupGlobal; }

// Keep in step with global(): each name here has a branch there. Names found only in extra_ are
// not listed.
const std::vector<std::string> &Host::offeredGlobals() {
    static const std::vector<std::string> names = {
        ZK_GLOBAL_INFO_MESSAGES, ZK_GLOBAL_ITEM_INFO,     ZK_GLOBAL_LIGHT_INFO,
        ZK_GLOBAL_SCENE_INFO,    ZK_GLOBAL_SCENE_INFO_2,  ZK_GLOBAL_PANEL_SERVICES,
        ZK_GLOBAL_OBJECT_INFO,   ZK_GLOBAL_OBJECT_ACCESS, ZK_GLOBAL_OBJECT_HELP,
        ZK_GLOBAL_ENVELOPE};
    return names;
}

void Host::infoMessage(const char *first, const char *second) {
    // Without a current host the message is dropped; a null line is kept as an empty one.
    if (Host *host = current())
        host->messages_.emplace_back(first ? first : "", second ? second : "");
}

// Uses find, so asking about a name does not add it to the counts.
int Host::lookups(const std::string &name) const {
    auto it = lookups_.find(name);
    return it == lookups_.end() ? 0 : it->second;
}

int Host::totalLookups() const {
    int total = 0;
    for (const auto &entry : lookups_) total += entry.second;
    return total;
}

void *Host::lookupGlobal(const char *name, int) {
    Host *host = current();
    if (!host || !name) return nullptr;
    return host->global(name);
}

void *Host::global(const std::string &name) {
    // Counted before anything is decided, so withheld and unknown names show up in lookups() too.
    ++lookups_[name];
    // The order matters: a withheld name stays null even if extra_ has it, and an entry in extra_
    // replaces the built-in service of the same name.
    if (withheld_.count(name)) return nullptr;
    auto extra = extra_.find(name);
    if (extra != extra_.end()) return extra->second;
    if (name == ZK_GLOBAL_INFO_MESSAGES) {
        static SealedTable<InfoMessages> table(ZK_GLOBAL_INFO_MESSAGES,
                                               InfoMessages{&Host::infoMessage});
        return table.get();
    }
    if (name == ZK_GLOBAL_ITEM_INFO) return itemInfo();
    if (name == ZK_GLOBAL_LIGHT_INFO) return lightInfo();
    if (name == ZK_GLOBAL_PANEL_SERVICES) return panels_.services();
    if (name == ZK_GLOBAL_OBJECT_INFO) return objects_.info();
    if (name == ZK_GLOBAL_OBJECT_ACCESS) return objects_.access();
    if (name == ZK_GLOBAL_OBJECT_HELP) return objects_.help();
    if (name == ZK_GLOBAL_ENVELOPE) return envelopes_.service();
    // The scene records are filled anew from the scene at each lookup.
    if (name == ZK_GLOBAL_SCENE_INFO) {
        // Cleared first so that fields not set below are zero. fileName points into scene_, so the
        // record depends on this host staying alive.
        SceneInfo info;
        memset(&info, 0, sizeof info);
        info.name = "zkhost scene";
        info.fileName = scene_.path.c_str();
        info.frame = scene_.frame;
        info.time = scene_.time;
        sceneInfo_.set(info);
        return sceneInfo_.get();
    }
    if (name == ZK_GLOBAL_SCENE_INFO_2) {
        // Describes a range of one frame: first and last are both the scene's frame, with step 1.
        // The rate is rounded, so 29.97 is given as 30.
        SceneInfo2 info;
        memset(&info, 0, sizeof info);
        info.firstFrame = scene_.frame;
        info.lastFrame = scene_.frame;
        info.frameStep = 1;
        info.frame = scene_.frame;
        // The record holds whole frames per second.
        info.framesPerSecond = static_cast<int32_t>(std::lround(scene_.framesPerSecond));
        info.renderOptions = scene_.renderOptions;
        info.time = scene_.time;
        sceneInfo2_.set(info);
        return sceneInfo2_.get();
    }
    return nullptr;
}

}  // namespace zkhost
