/*
 * Plays the host for the tests: a scene of lights, a global lookup, memory streams and a panel
 * service. The scene callbacks take no context argument, so they find their data through the
 * file-level pointer current, which Host::install sets together with zk::moduleLookup. A Host must
 * therefore be constructed, which fills the tables, and installed before the module asks for
 * lights. Streams and panels work differently: their callbacks receive a context or panel handle
 * and cast it back to the buffer or PanelHost behind it. Everything the module does is recorded in
 * those objects for the test to read afterwards.
 */
#include "fake_host.h"

#include <string.h>

#include <algorithm>

#include "zk/frame.h"

namespace fake {

namespace {

Host *current = nullptr;
ItemInfo itemInfo;
LightInfo lightInfo;
SceneInfo sceneInfo;
InfoMessages infoMessages;

// Counts each request made while a host is installed, including those that end in null. Withheld
// names are tested before the known ones, so withholding wins. The panel services are offered only
// when the host has a PanelHost attached.
void *lookupImpl(const char *name, int) {
    if (current == nullptr) return nullptr;
    ++current->lookups;
    std::string n = name;
    if (current->withheld.count(n)) return nullptr;
    if (n == ZK_GLOBAL_ITEM_INFO) return &itemInfo;
    if (n == ZK_GLOBAL_LIGHT_INFO) return &lightInfo;
    if (n == ZK_GLOBAL_SCENE_INFO) return &sceneInfo;
    if (n == ZK_GLOBAL_INFO_MESSAGES) return &infoMessages;
    if (n == ZK_GLOBAL_PANEL_SERVICES && current->panels) return &current->panels->services;
    return nullptr;
}

// An id of 0 means no item, both here and in next(). Item types other than lights are treated as
// absent.
ItemId first(int type, ItemId) {
    if (type != ZK_ITEM_LIGHT || current->lights.empty()) return 0;
    return current->lights[0].id;
}

ItemId next(ItemId id) {
    auto &ls = current->lights;
    // Writing i + 1 < size avoids the wrap that size - 1 would give on an empty scene. With ids 11
    // and 22, next(11) is 22, while next(22) and an unknown id give 0.
    for (size_t i = 0; i + 1 < ls.size(); ++i)
        if (ls[i].id == id) return ls[i + 1].id;
    return 0;
}

const char *name(ItemId id) {
    const Light *l = current->find(id);
    return l && !l->name.empty() ? l->name.c_str() : nullptr;  // unnamed: null
}

void param(ItemId id, int code, double time, double out[3]) {
    // The time is logged before the item is looked up, so queries for unknown ids are recorded
    // too; those leave out unchanged.
    current->paramTimes.push_back(time);
    const Light *l = current->find(id);
    if (!l) return;
    // Any code other than the position yields the forward vector.
    const double *src = code == ZK_PARAM_POSITION ? l->position : l->forward;
    for (int i = 0; i < 3; ++i) out[i] = src[i];
}

int lightType(ItemId id) {
    const Light *l = current->find(id);
    return l ? l->type : -1;
}

void lightColor(ItemId id, double, double out[3]) {
    const Light *l = current->find(id);
    for (int i = 0; i < 3; ++i) out[i] = l ? l->color[i] : 0.0;
}

int lightFlags(ItemId id) {
    const Light *l = current->find(id);
    return l ? l->flags : 0;
}

void info(const char *a, const char *b) { current->messages.emplace_back(a, b); }

int saveWrite(void *context, const char *buffer, int length) {
    // Keeps each call as a separate element, zero bytes included; lines() relies on this to
    // recover one line per write.
    static_cast<SaveBuffer *>(context)->writes.emplace_back(buffer, static_cast<size_t>(length));
    return length;
}

int loadRead(void *context, char *buffer, int maxLength) {
    auto *in = static_cast<LoadBuffer *>(context);
    if (in->encoding == ZK_STREAM_BINARY) {
        // The read position never passes the end, so the subtraction cannot wrap. With 10 bytes,
        // position 8 and a request for 4, it delivers 2, then 0 on the next call.
        size_t n = std::min(static_cast<size_t>(maxLength), in->bytes.size() - in->at);
        memcpy(buffer, in->bytes.data() + in->at, n);
        in->at += n;
        return static_cast<int>(n);
    }
    if (in->at >= in->lines.size()) return 0;
    // The line is used up here even if it does not fit, so a cut remainder is not delivered by the
    // next call.
    const std::string &line = in->lines[in->at++];
    // For a maxLength of 6 and the line "ab" the buffer becomes "ab7777" and 2 is returned, so a
    // reader that trusts a terminator runs into the digits.
    if (in->unterminated) {
        for (int i = 0; i < maxLength; ++i)
            buffer[i] = i < static_cast<int>(line.size()) ? line[static_cast<size_t>(i)] : '7';
        return static_cast<int>(std::min(line.size(), static_cast<size_t>(maxLength)));
    }
    // One byte is kept for the terminator: "Hello" with a maxLength of 4 arrives as "Hel" and
    // returns 3. The caller must ask for at least 1 byte.
    size_t n = std::min(line.size(), static_cast<size_t>(maxLength - 1));
    memcpy(buffer, line.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// Panel services.
PanelHost *activePanels = nullptr;  // one panel host per test

// Recognises the services by address, so null or a copied table finds no panel host and
// createPanel then fails.
PanelHost *panelOf(PanelServices *s) {
    return activePanels != nullptr && &activePanels->services == s ? activePanels : nullptr;
}

Panel createPanel(const char *title, PanelServices *s) {
    PanelHost *p = panelOf(s);
    if (p == nullptr || p->failCreate) return nullptr;
    p->title = title;
    p->created = true;
    // The panel handle is the PanelHost itself, which the other callbacks cast back.
    return p;
}

// Only sets a flag; controls and values stay readable after the module has closed its panel.
void destroyPanel(Panel panel) { static_cast<PanelHost *>(panel)->destroyed = true; }

int openPanel(Panel panel, int flags) {
    PanelHost *p = static_cast<PanelHost *>(panel);
    p->openFlags = flags;
    // Snapshots the values before the scripted user edits them, so a test can tell what the module
    // displayed from what was typed.
    for (auto &c : p->controls) c->shown = c->value;
    if (p->user) p->user(*p);
    return p->confirm ? 1 : 0;
}

// For positions and labels only the matching value member is written and the record's type is left
// as the caller set it. The label pointer belongs to the control.
void getAttr(PanelControl *control, int attribute, PanelValue *value) {
    Control *c = static_cast<Control *>(control->hostData);
    switch (attribute) {
        case attrX:
            value->value.integer = c->x;
            break;
        case attrY:
            value->value.integer = c->y;
            break;
        case attrLabel:
            value->value.text = c->label.c_str();
            break;
        case attrValue:
            *value = c->value;
            break;
        default:
            break;
    }
}

void setAttr(PanelControl *control, int attribute, PanelValue *value) {
    Control *c = static_cast<Control *>(control->hostData);
    switch (attribute) {
        case attrX:
            c->x = static_cast<int>(value->value.integer);
            // Position changes are also logged in call order, so a test can check that x was set
            // before y.
            c->moves.emplace_back(attribute, c->x);
            break;
        case attrY:
            c->y = static_cast<int>(value->value.integer);
            c->moves.emplace_back(attribute, c->y);
            break;
        case attrValue:
            c->value = *value;
            break;
        default:
            break;
    }
}

PanelControl *addControl(Panel panel, const char *typeName, ControlDesc *desc, const char *label) {
    PanelHost *p = static_cast<PanelHost *>(panel);
    // Sampled before the first control exists, which shows whether the module had handed over its
    // lookup by then.
    if (p->controls.empty()) p->lookupAtFirstAdd = p->services.hostLookup;
    auto c = std::make_unique<Control>();
    memset(&c->base, 0, sizeof c->base);
    memset(&c->value, 0, sizeof c->value);
    memset(&c->shown, 0, sizeof c->shown);
    c->base.getAttr = getAttr;
    c->base.setAttr = setAttr;
    // Leads the attribute callbacks from the base back to the whole Control. The pointer holds
    // while the vector grows, because each Control lives in its own heap block.
    c->base.hostData = c.get();
    c->type = typeName;
    c->label = label;
    c->desc = *desc;
    if (desc->type == typeChoice && desc->desc.choice.items)
        for (const char *const *i = desc->desc.choice.items; *i; ++i) c->items.emplace_back(*i);
    // The count is taken before the new control is added, so the third one lands at y 60.
    c->y = 30 * static_cast<int>(p->controls.size());
    p->controls.push_back(std::move(c));
    return &p->controls.back()->base;
}

int textWidth(Panel, const char *text) { return 8 * static_cast<int>(strlen(text)); }

}  // namespace

GlobalLookup Host::lookup = lookupImpl;

Host::Host() {
    // Resets the shared tables, so callbacks a former host did not set stay null. Construction
    // alone does not install the host.
    itemInfo = ItemInfo{};
    itemInfo.first = first;
    itemInfo.next = next;
    itemInfo.name = name;
    itemInfo.param = param;
    lightInfo = LightInfo{};
    lightInfo.type = lightType;
    lightInfo.color = lightColor;
    lightInfo.flags = lightFlags;
    infoMessages.infoMessage = info;
}

Host::~Host() {
    // Only the installed host clears the globals; destroying another one leaves the current lookup
    // in place.
    if (current == this) {
        current = nullptr;
        zk::moduleLookup = nullptr;
    }
}

void Host::install() {
    current = this;
    zk::moduleLookup = lookupImpl;
}

const Light *Host::find(ItemId id) const {
    for (const Light &l : lights)
        if (l.id == id) return &l;
    return nullptr;
}

SaveBuffer::SaveBuffer(int enc) : encoding(enc) {}

const SaveStream *SaveBuffer::get() {
    stream = SaveStream{encoding, this, saveWrite};
    return &stream;
}

std::string SaveBuffer::bytes() const {
    std::string all;
    for (const auto &w : writes) all += w;
    return all;
}

std::vector<std::string> SaveBuffer::lines() const {
    std::vector<std::string> out;
    for (const auto &w : writes) out.emplace_back(w.c_str());
    return out;
}

LoadBuffer::LoadBuffer(int enc) : encoding(enc) {}

const LoadStream *LoadBuffer::get() {
    // Rebuilt on every call so that the context is the buffer's present address; text() and
    // binary() return by value. The buffer must stay in place while the stream is used.
    stream = LoadStream{encoding, this, loadRead};
    return &stream;
}

LoadBuffer LoadBuffer::text(std::vector<std::string> lines) {
    LoadBuffer b(1);
    b.lines = std::move(lines);
    return b;
}

LoadBuffer LoadBuffer::binary(std::string bytes) {
    LoadBuffer b(ZK_STREAM_BINARY);
    b.bytes = std::move(bytes);
    return b;
}

// The most recently constructed PanelHost becomes the active one. Zeroing the services leaves
// hostLookup null until the module fills it.
PanelHost::PanelHost() {
    activePanels = this;
    memset(&services, 0, sizeof services);
    memset(&draw, 0, sizeof draw);
    draw.textWidth = textWidth;
    services.createPanel = createPanel;
    services.destroyPanel = destroyPanel;
    services.openPanel = openPanel;
    services.addControl = addControl;
    services.drawFuncs = &draw;
}

Control *PanelHost::byLabel(const std::string &label) {
    for (auto &c : controls)
        if (c->label == label) return c.get();
    return nullptr;
}

}  // namespace fake
