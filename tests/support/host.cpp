/*
 * Plays the host program for code under test: a Host holds lights, objects, envelopes and failure
 * switches as data, and functions gathered in file-level tables expose them through
 * zk::moduleLookup. These functions get no Host argument and read the one in active, so the Host
 * installed last is the one in effect. The constructor fills the tables and installs the Host;
 * after a change to its objects, install must run again. Evaluation times, messages and lookup
 * counts are recorded in the Host for tests to read, and its destructor fails the test if an
 * envelope is still live.
 */
#include "support/host.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "zk/frame.h"

namespace support {

namespace {

Host *active = nullptr;

// ---- lights and messages ---------------------------------------------------

ItemId first(int type, ItemId) {
    return type == ZK_ITEM_LIGHT && !active->lights.empty() ? active->lights[0].id : 0;
}

// Yields 0 for the last light and for an unknown id, which ends the caller's walk. Writing the
// bound as i + 1 < size also copes with an empty list, where size - 1 would wrap around.
ItemId next(ItemId id) {
    auto &ls = active->lights;
    for (size_t i = 0; i + 1 < ls.size(); ++i)
        if (ls[i].id == id) return ls[i + 1].id;
    return 0;
}

const char *itemName(ItemId id) {
    const Light *l = active->find(id);
    return l && !l->name.empty() ? l->name.c_str() : nullptr;  // unnamed: null
}

// The time is noted before the id is checked, so calls for unknown lights are recorded too; for
// those, out keeps what the caller had in it. A code other than ZK_PARAM_POSITION gets the forward
// vector.
void param(ItemId id, int code, double time, double out[3]) {
    active->paramTimes.push_back(time);
    const Light *l = active->find(id);
    if (!l) return;
    const double *src = code == ZK_PARAM_POSITION ? l->position : l->forward;
    for (int i = 0; i < 3; ++i) out[i] = src[i];
}

int lightType(ItemId id) {
    const Light *l = active->find(id);
    return l ? l->type : -1;
}

void lightColor(ItemId id, double, double out[3]) {
    const Light *l = active->find(id);
    for (int i = 0; i < 3; ++i) out[i] = l ? l->color[i] : 0.0;
}

int lightFlags(ItemId id) {
    const Light *l = active->find(id);
    return l ? l->flags : 0;
}

void info(const char *a, const char *b) { active->messages.emplace_back(a, b); }

// ---- objects ----------------------------------------------------------------

Mesh *meshOf(void *source) { return static_cast<Mesh *>(source); }

// Hands out the address of the map's own entry, so the source and the mesh handle made from it
// hold while the object stays in the map.
void *meshSource(ItemId object) {
    auto it = active->objects.find(object);
    return it == active->objects.end() ? nullptr : &it->second;
}
// An infoPoints of 0 or more replaces the real count, so this service can be made to disagree with
// ObjectAccess; a negative value reports the rest points.
int infoPointCount(ItemId object) {
    Mesh *m = meshOf(meshSource(object));
    if (!m) return 0;
    return m->infoPoints >= 0 ? m->infoPoints : static_cast<int>(m->rest.size());
}
int infoPolygonCount(ItemId object) {
    Mesh *m = meshOf(meshSource(object));
    if (!m) return 0;
    return m->infoPolygons >= 0 ? m->infoPolygons : static_cast<int>(m->polygons.size());
}
MeshHandle accessMesh(void *source) { return source; }
int accessPointCount(MeshHandle mesh) {
    return static_cast<int>(meshOf(mesh)->rest.size()) + meshOf(mesh)->accessExtraPoints;
}
int accessPolygonCount(MeshHandle mesh) { return static_cast<int>(meshOf(mesh)->records.size()); }
const PolygonRecord *accessPolygon(MeshHandle mesh, int index) {
    Mesh *m = meshOf(mesh);
    if (index < 0 || index >= static_cast<int>(m->records.size())) return nullptr;
    return &m->records[static_cast<size_t>(index)];
}
// Unit vector along (P2 - P1) x (Pm - P1) of the rest points, as floats.
void helpNormal(const ObjectAccess *, MeshHandle mesh, const PolygonRecord *polygon,
                float normal[3]) {
    const auto &r = meshOf(mesh)->rest;
    const auto &p1 = r[polygon->points[0]];
    const auto &p2 = r[polygon->points[1]];
    const auto &pm = r[polygon->points[polygon->pointCount - 1]];
    zk::Vector3 a{p2.x - p1.x, p2.y - p1.y, p2.z - p1.z}, b{pm.x - p1.x, pm.y - p1.y, pm.z - p1.z};
    zk::Vector3 c{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    double l = sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    // Points in a line give a cross product of length 0; dividing by 1 then yields a zero normal
    // and not NaN.
    if (l == 0) l = 1;
    normal[0] = static_cast<float>(c.x / l);
    normal[1] = static_cast<float>(c.y / l);
    normal[2] = static_cast<float>(c.z / l);
}

// ---- envelopes: keys interpolated linearly, held outside ----------------------

Envelope *live(EnvelopeHandle handle) {
    // Compares addresses without reading through the handle, so a released or null one becomes a
    // test failure and is not dereferenced.
    for (Envelope *e : active->live)
        if (e == handle) return e;
    ADD_FAILURE() << "envelope handle not live";
    return nullptr;
}

EnvelopeHandle envCreate(const char **) {
    if (active->envelopeCreateFails) return nullptr;
    Envelope *e = new Envelope;
    active->live.push_back(e);
    return e;
}

void envDestroy(EnvelopeHandle handle) {
    Envelope *e = live(handle);
    if (!e) return;
    active->live.erase(std::find(active->live.begin(), active->live.end(), e));
    delete e;
}

void envEvaluate(EnvelopeHandle handle, double time, double *value) {
    active->evaluatedAt.push_back(time);
    Envelope *e = live(handle);
    if (!e || e->keys.empty()) {
        *value = 0;
        return;
    }
    const auto &k = e->keys;
    if (time <= k.front().first) {
        *value = k.front().second;
        return;
    }
    // Reaching key i means time lies after key i - 1, so the divisor is above 0 even if two keys
    // share a time. With keys (0, 0.2) and (10, 0.6), time 5 gives u = 0.5 and the value 0.4. Past
    // the last key its value holds.
    for (size_t i = 1; i < k.size(); ++i) {
        if (time <= k[i].first) {
            double u = (time - k[i - 1].first) / (k[i].first - k[i - 1].first);
            *value = k[i - 1].second + u * (k[i].second - k[i - 1].second);
            return;
        }
    }
    *value = k.back().second;
}

int envEdit(EnvelopeHandle handle, void *) {
    Envelope *e = live(handle);
    if (e && active->editAnswer != -1) e->keys = active->editKeys;
    return active->editAnswer;
}

// Own data: binary a count word then raw doubles; text a count line then
// one "time value" line per key.
void envSave(EnvelopeHandle handle, const SaveStream *stream) {
    Envelope *e = live(handle);
    if (!e) return;
    int32_t n = static_cast<int32_t>(e->keys.size());
    if (stream->encoding == ZK_STREAM_BINARY) {
        stream->write(stream->context, reinterpret_cast<const char *>(&n), 4);
        for (auto &k : e->keys) {
            stream->write(stream->context, reinterpret_cast<const char *>(&k.first), 8);
            stream->write(stream->context, reinterpret_cast<const char *>(&k.second), 8);
        }
        return;
    }
    char line[64];
    snprintf(line, sizeof line, "%d", n);
    stream->write(stream->context, line, static_cast<int>(strlen(line)) + 1);
    for (auto &k : e->keys) {
        // Seventeen digits bring a double back exactly. Each number takes at most 24 characters,
        // so a line with its blank and closing zero needs at most 50 bytes, the size of the reads
        // in envLoad.
        snprintf(line, sizeof line, "%.17g %.17g", k.first, k.second);
        stream->write(stream->context, line, static_cast<int>(strlen(line)) + 1);
    }
}

void envLoad(EnvelopeHandle handle, const LoadStream *stream) {
    Envelope *e = live(handle);
    if (!e) return;
    // Cleared before reading, so a failed read of the count leaves an envelope without keys, which
    // evaluates to 0.
    e->keys.clear();
    if (stream->encoding == ZK_STREAM_BINARY) {
        int32_t n = 0;
        if (stream->read(stream->context, reinterpret_cast<char *>(&n), 4) != 4) return;
        for (int32_t i = 0; i < n; ++i) {
            double t = 0, v = 0;
            stream->read(stream->context, reinterpret_cast<char *>(&t), 8);
            stream->read(stream->context, reinterpret_cast<char *>(&v), 8);
            e->keys.emplace_back(t, v);
        }
        return;
    }
    char line[64] = {0};
    if (stream->read(stream->context, line, 50) <= 0) return;
    int n = atoi(line);
    for (int i = 0; i < n; ++i) {
        // Wiped each time so that the text is terminated after a short read and no tail of the
        // previous line is parsed.
        memset(line, 0, sizeof line);
        stream->read(stream->context, line, 50);
        double t = 0, v = 0;
        sscanf(line, "%lf %lf", &t, &v);
        e->keys.emplace_back(t, v);
    }
}

// ---- the tables and the lookup --------------------------------------------------

ItemInfo itemInfo;
LightInfo lightInfo;
SceneInfo sceneInfo;
SceneInfo2 sceneInfo2;
InfoMessages infoMessages;
ObjectInfo objectInfo{meshSource, infoPointCount, infoPolygonCount};
ObjectAccess objectAccess{accessMesh, nullptr, accessPointCount, accessPolygonCount,
                          nullptr,    nullptr, accessPolygon};
ObjectHelp objectHelp{helpNormal};
EnvelopeService envelopes;

void *lookupImpl(const char *name, int) {
    if (!active) return nullptr;
    // Counted before the withheld check, so refused and unknown names add to the total as well.
    ++active->lookups;
    std::string n = name;
    if (active->withheld.count(n)) return nullptr;
    if (n == ZK_GLOBAL_ITEM_INFO) return &itemInfo;
    if (n == ZK_GLOBAL_LIGHT_INFO) return &lightInfo;
    if (n == ZK_GLOBAL_SCENE_INFO) return &sceneInfo;
    if (n == ZK_GLOBAL_SCENE_INFO_2) {
        sceneInfo2.renderOptions = active->renderOptions;
        return &sceneInfo2;
    }
    if (n == ZK_GLOBAL_INFO_MESSAGES) return &infoMessages;
    if (n == ZK_GLOBAL_ENVELOPE) return &envelopes;
    if (n == ZK_GLOBAL_PANEL_SERVICES) return &active->panels.services;
    if (n == ZK_GLOBAL_OBJECT_INFO) return &objectInfo;
    if (n == ZK_GLOBAL_OBJECT_ACCESS) return &objectAccess;
    if (n == ZK_GLOBAL_OBJECT_HELP) return &objectHelp;
    return nullptr;
}

}  // namespace

GlobalLookup Host::lookup = lookupImpl;

Host &current() { return *active; }

Host::Host() {
    // The tables outlive a Host, so this one is reset before it is filled, and entries altered
    // through a looked-up pointer in one test do not reach the next.
    itemInfo = ItemInfo{};
    itemInfo.first = first;
    itemInfo.next = next;
    itemInfo.name = itemName;
    itemInfo.param = param;
    lightInfo = LightInfo{};
    lightInfo.type = lightType;
    lightInfo.color = lightColor;
    lightInfo.flags = lightFlags;
    sceneInfo = SceneInfo{"scene", "scene.lws", 0, 0.0};
    infoMessages.infoMessage = info;
    envelopes = EnvelopeService{};
    envelopes.create = envCreate;
    envelopes.destroy = envDestroy;
    envelopes.evaluate = envEvaluate;
    envelopes.edit = envEdit;
    envelopes.load = envLoad;
    envelopes.save = envSave;
    install();
}

Host::~Host() {
    EXPECT_TRUE(live.empty()) << live.size() << " envelope(s) never released";
    for (Envelope *e : live) delete e;
    // Another Host may have been installed since; its lookup must then stay in place.
    if (active == this) {
        active = nullptr;
        zk::moduleLookup = nullptr;
    }
}

void Host::install() {
    active = this;
    for (auto &entry : objects) {
        Mesh &m = entry.second;
        // Records point into each polygon's own index storage, so they are rebuilt at each install
        // and go stale if a polygon is resized afterwards. Without the clear a second install
        // would list them twice.
        m.records.clear();
        for (auto &p : m.polygons)
            m.records.push_back(PolygonRecord{p.data(), static_cast<int16_t>(p.size())});
        // Static because the records keep its address after install returns. It names points 0 to
        // 2, so helpNormal needs at least three rest points for the extra polygons.
        static const uint16_t kTriangle[3] = {0, 1, 2};
        for (int i = 0; i < m.accessExtraPolygons; ++i)
            m.records.push_back(PolygonRecord{kTriangle, 3});
    }
    zk::moduleLookup = lookupImpl;
}

const Light *Host::find(ItemId id) const {
    for (const Light &l : lights)
        if (l.id == id) return &l;
    return nullptr;
}

std::vector<DisplaceSample> Host::displaceSamples(ItemId id) const {
    // Throws for an id without an object. The deformed list must be empty, which stands for no
    // deformation, or at least as long as rest, since both are read with the same index.
    const Mesh &m = objects.at(id);
    std::vector<DisplaceSample> out;
    for (size_t i = 0; i < m.rest.size(); ++i) {
        DisplaceSample s{};
        const zk::Vector3 &r = m.rest[i];
        const zk::Vector3 &d = m.deformed.empty() ? r : m.deformed[i];
        s.objectPosition[0] = r.x, s.objectPosition[1] = r.y, s.objectPosition[2] = r.z;
        s.deformedPosition[0] = d.x, s.deformedPosition[1] = d.y, s.deformedPosition[2] = d.z;
        out.push_back(s);
    }
    return out;
}

// Passing false offers all three again, including one that was withheld on its own.
void Host::withholdObjectServices(bool withhold) {
    for (const char *n : {ZK_GLOBAL_OBJECT_INFO, ZK_GLOBAL_OBJECT_ACCESS, ZK_GLOBAL_OBJECT_HELP}) {
        if (withhold)
            withheld.insert(n);
        else
            withheld.erase(n);
    }
}

}  // namespace support
