/*
 * Implements host services in memory so that displacement, shader and panel code can run in a test
 * without a real host. Host::install makes one Host current and points zk::moduleLookup at lookup,
 * which hands out static function tables by name; lights, messages and mesh sources are then
 * reached through current(), so install has to come first. The panel functions work instead on the
 * Panels object constructed last. Saved and Loader carry state as a list of writes that is
 * replayed one item per read.
 */
#include "fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fake {

namespace {

// Set only by Host::install and dereferenced unchecked by current(). The installed Host must
// outlive the calls that reach it.
Host *active = nullptr;
Panels *activePanels = nullptr;

// ---- object services ------------------------------------------------------

Mesh *meshOf(void *source) { return static_cast<Mesh *>(source); }

// The address of the map's own element serves as the source handle. It stays valid while other
// objects are added, because std::map does not move its elements.
void *meshSource(ItemId object) {
    auto it = current().objects.find(object);
    return it == current().objects.end() ? nullptr : &it->second;
}
int infoPointCount(ItemId object) {
    Mesh *m = meshOf(meshSource(object));
    if (!m) return 0;
    // A count set by the test wins, including 0, so the announced size can differ from what the
    // access table reports.
    return m->infoPoints >= 0 ? m->infoPoints : static_cast<int>(m->rest.size());
}
int infoPolygonCount(ItemId object) {
    Mesh *m = meshOf(meshSource(object));
    if (!m) return 0;
    return m->infoPolygons >= 0 ? m->infoPolygons : static_cast<int>(m->polygons.size());
}
MeshHandle accessMesh(void *source) { return source; }
int accessPointCount(MeshHandle mesh) {
    // The extra points raise the count but have no coordinates behind them: 3 rest points and 2
    // extra report 5, while `rest` still ends at index 2.
    return static_cast<int>(meshOf(mesh)->rest.size()) + meshOf(mesh)->accessExtraPoints;
}
// Counts `records`, not `polygons`, so polygons added later stay invisible until install runs
// again.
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
    // Pm is the last point, so a quad uses its points 0, 1 and 3. For (0,0,0), (1,0,0), (0,1,0)
    // the cross product is (0,0,1).
    const auto &pm = r[polygon->points[polygon->pointCount - 1]];
    zk::Vector3 a{p2.x - p1.x, p2.y - p1.y, p2.z - p1.z}, b{pm.x - p1.x, pm.y - p1.y, pm.z - p1.z};
    zk::Vector3 c{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    double l = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    // Points on one line, or a two-point polygon where Pm equals P2, give a zero cross product;
    // dividing by 1 then yields a zero normal instead of NaN.
    if (l == 0) l = 1;
    normal[0] = static_cast<float>(c.x / l);
    normal[1] = static_cast<float>(c.y / l);
    normal[2] = static_cast<float>(c.z / l);
}

ObjectInfo objectInfo{meshSource, infoPointCount, infoPolygonCount};
ObjectAccess objectAccess{accessMesh, nullptr, accessPointCount, accessPolygonCount,
                          nullptr,    nullptr, accessPolygon};
ObjectHelp objectHelp{helpNormal};

// ---- lights and messages -----------------------------------------------------

ItemId firstItem(int type, ItemId) {
    if (type != ZK_ITEM_LIGHT || current().lights.empty()) return 0;
    return current().lights.front().first;
}
ItemId nextItem(ItemId item) {
    auto &l = current().lights;
    // The last light and an unknown id both fall through to 0, which ends the walk. Ids must be
    // unique: with 5, 5 the item after 5 would be 5 again, without end.
    for (size_t i = 0; i + 1 < l.size(); ++i)
        if (l[i].first == item) return l[i + 1].first;
    return 0;
}
const char *itemName(ItemId item) {
    for (auto &l : current().lights)
        if (l.first == item) return l.second.c_str();
    return "";
}
ItemInfo itemInfo{firstItem, nextItem, nullptr, nullptr,  nullptr,
                  nullptr,   nullptr,  nullptr, itemName, nullptr};
SceneInfo sceneInfo{"scene", "scene.lws", 0, 0.0};

void infoMessage(const char *a, const char *b) { current().messages.emplace_back(a, b); }
InfoMessages infoMessages{infoMessage};

// ---- streams --------------------------------------------------------------

int writeCall(void *context, const char *buffer, int length) {
    // Each call becomes its own entry, because Loader replays the same boundaries.
    static_cast<Saved *>(context)->writes.emplace_back(buffer, static_cast<size_t>(length));
    return length;
}
int readCall(void *context, char *buffer, int maxLength) {
    Loader *l = static_cast<Loader *>(context);
    if (l->next >= l->items.size()) return 0;
    // A read uses up one whole item even if the buffer is shorter. With a 6-byte item and
    // maxLength 4, four bytes are copied and the next call starts on the next item.
    const std::string &item = l->items[l->next++];
    size_t n = std::min(item.size(), static_cast<size_t>(maxLength));
    std::memcpy(buffer, item.data(), n);
    // A text line arrives zero-terminated when it fits.
    if (l->encoding != 0 && n < static_cast<size_t>(maxLength)) buffer[n] = '\0';
    return static_cast<int>(n);
}

// ---- panels ---------------------------------------------------------------

Panels *panelOf(Panel panel) { return static_cast<Panels *>(panel); }
Control *controlOf(PanelControl *c) { return reinterpret_cast<Control *>(c); }

void getAttr(PanelControl *c, int attribute, PanelValue *value) {
    Control *control = controlOf(c);
    // Attributes the switch does not handle come back as all zero bytes rather than the caller's
    // old contents.
    std::memset(value, 0, sizeof *value);
    switch (attribute) {
        case attrX:
            value->type = typeInteger;
            value->value.integer = control->x;
            break;
        case attrY:
            value->type = typeInteger;
            value->value.integer = control->y;
            break;
        case attrLabel:
            value->type = typeText;
            // The text is borrowed from the control and is valid only while its label is
            // unchanged.
            value->value.text = control->label.c_str();
            break;
        case attrValue:
            *value = control->value;
            break;
        default:
            break;
    }
}
void setAttr(PanelControl *c, int attribute, PanelValue *value) {
    Control *control = controlOf(c);
    if (attribute == attrX) control->x = static_cast<int>(value->value.integer);
    if (attribute == attrY) control->y = static_cast<int>(value->value.integer);
    if (attribute == attrValue) control->value = *value;
}

Panel createPanel(const char *title, PanelServices *services) {
    Panels &p = panelsOf(services);
    if (p.failCreate) return nullptr;
    p.title = title;
    p.created++;
    return &p;
}
// Only counts the call; the controls remain in Panels so a test can inspect them afterwards.
void destroyPanel(Panel panel) { panelOf(panel)->destroyed++; }
int openPanel(Panel panel, int flags) {
    Panels *p = panelOf(panel);
    p->openFlags = flags;
    // The callback plays the user: values it changes are in place before the caller sees okResult
    // and reads the controls back.
    if (p->onOpen) p->onOpen(*p);
    return p->okResult;
}
PanelControl *addControl(Panel panel, const char *type, ControlDesc *desc, const char *label) {
    Panels *p = panelOf(panel);
    // Held by pointer so that the table addresses already handed out survive growth of the vector.
    auto control = std::make_unique<Control>();
    control->table = PanelControl{nullptr, getAttr, setAttr, nullptr};
    control->type = type;
    control->label = label ? label : "";
    control->desc = *desc;
    // The panel's own placement: one row per control.
    control->x = 10;
    // Rows start at y 10, 40, 70 and so on.
    control->y = 10 + 30 * static_cast<int>(p->controls.size());
    p->controls.push_back(std::move(control));
    return &p->controls.back()->table;
}
int textWidth(Panel, const char *text) { return kCharWidth * static_cast<int>(std::strlen(text)); }

}  // namespace

Host &current() { return *active; }

void *lookup(const char *name, int) {
    Host &h = current();
    std::string n = name;
    if (n == ZK_GLOBAL_INFO_MESSAGES) return &infoMessages;
    if (n == ZK_GLOBAL_ITEM_INFO) return &itemInfo;
    if (n == ZK_GLOBAL_SCENE_INFO) return &sceneInfo;
    if (n == ZK_GLOBAL_PANEL_SERVICES) return h.withPanels ? h.panels : nullptr;
    // The tables above do not depend on this flag; it hides the three object tables together.
    if (!h.withObjectServices) return nullptr;
    if (n == ZK_GLOBAL_OBJECT_INFO) return &objectInfo;
    if (n == ZK_GLOBAL_OBJECT_ACCESS) return &objectAccess;
    if (n == ZK_GLOBAL_OBJECT_HELP) return &objectHelp;
    return nullptr;
}

void Host::install() {
    active = this;
    for (auto &entry : objects) {
        Mesh &m = entry.second;
        // Keeps a repeated install from appending the same polygons twice.
        m.records.clear();
        for (auto &p : m.polygons)
            m.records.push_back(PolygonRecord{p.data(), static_cast<int16_t>(p.size())});
        // Static because the records keep a pointer to these indices after install returns. The
        // other records point into `polygons`, so changing those vectors calls for another
        // install.
        static const uint16_t kTriangle[3] = {0, 1, 2};
        for (int i = 0; i < m.accessExtraPolygons; ++i)
            m.records.push_back(PolygonRecord{kTriangle, 3});
    }
    zk::moduleLookup = lookup;
}

void Host::pass(void *field, ItemId id) {
    // Throws std::out_of_range for an id that is not in `objects`.
    Mesh &m = objects.at(id);
    zk::fieldBeginPass(field, id);
    for (size_t i = 0; i < m.rest.size(); ++i) {
        DisplaceSample s{};
        const zk::Vector3 &r = m.rest[i];
        // An empty `deformed` means the object is at rest; otherwise it needs an entry for each
        // rest point.
        const zk::Vector3 &d = m.deformed.empty() ? r : m.deformed[i];
        s.objectPosition[0] = r.x, s.objectPosition[1] = r.y, s.objectPosition[2] = r.z;
        s.deformedPosition[0] = d.x, s.deformedPosition[1] = d.y, s.deformedPosition[2] = d.z;
        zk::fieldEvaluate(field, &s);
    }
}

// The stream carries `this` as its context, so the Saved must stay in place while the stream is in
// use.
SaveStream Saved::stream() { return SaveStream{encoding, this, writeCall}; }
LoadStream Loader::stream() { return LoadStream{encoding, this, readCall}; }

Loader loaderFrom(const Saved &saved) {
    Loader l;
    l.encoding = saved.encoding;
    l.items = saved.writes;
    return l;
}

Panels::Panels() {
    std::memset(&services, 0, sizeof services);
    std::memset(&draw, 0, sizeof draw);
    draw.textWidth = textWidth;
    services.createPanel = createPanel;
    services.destroyPanel = destroyPanel;
    services.openPanel = openPanel;
    services.addControl = addControl;
    // Points into this very object, so a Panels must not be moved once its services are handed
    // out.
    services.drawFuncs = &draw;
    activePanels = this;
}

Panels &panelsOf(PanelServices *) { return *activePanels; }

namespace {
Control &missingControl() {
    static Control none;
    return none;
}
}  // namespace

Control &Panels::byLabel(const std::string &label, int nth) {
    // `nth` counts from zero and drops only on a matching label. With labels A, B, A and nth 1,
    // the first A lowers it to 0, B leaves it alone and the second A is returned.
    for (auto &c : controls)
        if (c->label == label && nth-- == 0) return *c;
    // ADD_FAILURE does not stop the test, so the caller still needs a valid reference; all misses
    // share one static control.
    ADD_FAILURE() << "no control labelled \"" << label << "\"";
    return missingControl();
}

}  // namespace fake
