/*
 * Backs the zk shader interfaces with in-memory data so that shader code can run in a unit test.
 * Constructing a Host fills the file-level service tables, makes that host the current one and
 * installs the lookup function; shader code then reaches lights, envelopes, messages and panels
 * through callbacks that read the current host. Sample answers illuminate and rayCast and logs the
 * calls, while SaveBuffer and LoadBuffer carry data from a save to a load. The tables and the
 * current pointer are shared, so a Host must exist before shader code runs, and a second one takes
 * over from the first.
 */
#include "shade_host.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "zk/frame.h"

namespace shadehost {

namespace {

// Set by the Host constructor and cleared by its destructor. The lookup copes with null, but the
// item, light and envelope callbacks dereference it unchecked, so a service pointer must not be
// used after its Host is gone.
Host *current = nullptr;
ItemInfo itemInfo;
LightInfo lightInfo;
SceneInfo sceneInfo;
SceneInfo2 sceneInfo2;
InfoMessages infoMessages;
EnvelopeService envelopes;

void *lookupImpl(const char *name, int) {
    if (!current) return nullptr;
    // Counted before the withheld test, so asking for a withheld or unknown name still raises the
    // count.
    ++current->lookups;
    std::string n = name;
    if (current->withheld.count(n)) return nullptr;
    if (n == ZK_GLOBAL_ITEM_INFO) return &itemInfo;
    if (n == ZK_GLOBAL_LIGHT_INFO) return &lightInfo;
    if (n == ZK_GLOBAL_SCENE_INFO) return &sceneInfo;
    if (n == ZK_GLOBAL_SCENE_INFO_2) {
        // Copied at lookup time: a test that changes renderOptions later is noticed only when the
        // shader looks this global up again.
        sceneInfo2.renderOptions = current->renderOptions;
        return &sceneInfo2;
    }
    if (n == ZK_GLOBAL_INFO_MESSAGES) return &infoMessages;
    if (n == ZK_GLOBAL_ENVELOPE) return &envelopes;
    if (n == ZK_GLOBAL_PANEL_SERVICES) return &current->panels.services;
    return nullptr;
}

ItemId first(int type, ItemId) {
    return type == ZK_ITEM_LIGHT && !current->lights.empty() ? current->lights[0].id : 0;
}

// Walks the list in order; the last light and an unknown id both give 0, which ends the walk. Ids
// must be unique and non-zero: with ids 5, 5 the call next(5) would return 5 again and again.
ItemId next(ItemId id) {
    auto &ls = current->lights;
    for (size_t i = 0; i + 1 < ls.size(); ++i)
        if (ls[i].id == id) return ls[i + 1].id;
    return 0;
}

const char *itemName(ItemId id) {
    const Light *l = current->find(id);
    // The text belongs to the Light, so the pointer holds only until the list of lights or that
    // name changes.
    return l ? l->name.c_str() : nullptr;
}

void param(ItemId id, int code, double, double out[3]) {
    const Light *l = current->find(id);
    // An unknown id leaves the caller's array as it was, unlike lightColor, which writes black.
    // For a known light, any code other than the position gives the forward vector.
    if (!l) return;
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

// Envelope service: keys interpolated linearly, held outside.
Envelope *live(EnvelopeHandle handle) {
    // Compares addresses without reading through the handle, so a destroyed or foreign handle
    // becomes a test failure and a null result that callers must check.
    for (Envelope *e : current->live)
        if (e == handle) return e;
    ADD_FAILURE() << "envelope handle not live";
    return nullptr;
}

EnvelopeHandle envCreate(const char **) {
    if (current->envelopeCreateFails) return nullptr;
    Envelope *e = new Envelope;
    current->live.push_back(e);
    return e;
}

void envDestroy(EnvelopeHandle handle) {
    Envelope *e = live(handle);
    if (!e) return;
    current->live.erase(std::find(current->live.begin(), current->live.end(), e));
    delete e;
}

void envEvaluate(EnvelopeHandle handle, double time, double *value) {
    // Logged before the handle is looked up, so the list holds the time of each request, even one
    // for an empty or dead envelope.
    current->evaluatedAt.push_back(time);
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
    for (size_t i = 1; i < k.size(); ++i) {
        if (time <= k[i].first) {
            // Keys must be sorted by time. Here the time lies after key i-1 and at or before key
            // i, so the divisor is above zero even if two keys share a time. With keys 0:0.25 and
            // 2:0.75, time 1 gives u = 0.5 and the value 0.5.
            double u = (time - k[i - 1].first) / (k[i].first - k[i - 1].first);
            *value = k[i - 1].second + u * (k[i].second - k[i - 1].second);
            return;
        }
    }
    *value = k.back().second;
}

int envEdit(EnvelopeHandle handle, void *) {
    Envelope *e = live(handle);
    // An answer of -1 leaves the keys alone; any other answer, 0 included, replaces them with
    // editKeys, and an empty editKeys empties the envelope.
    if (e && current->editAnswer != -1) e->keys = current->editKeys;
    return current->editAnswer;
}

// Own data: binary a count word then raw doubles; text a count line then
// one "time value" line per key.
void envSave(EnvelopeHandle handle, const SaveStream *stream) {
    Envelope *e = live(handle);
    if (!e) return;
    int32_t n = static_cast<int32_t>(e->keys.size());
    if (stream->encoding == ZK_STREAM_BINARY) {
        // Written in the machine's own byte order, unlike the big-endian words of intWord, and
        // envLoad reads it back the same way. Two keys take 4 + 2 * 16 = 36 bytes.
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
        // Seventeen significant digits bring a double back exactly, so text and binary round trips
        // give the same keys.
        snprintf(line, sizeof line, "%.17g %.17g", k.first, k.second);
        stream->write(stream->context, line, static_cast<int>(strlen(line)) + 1);
    }
}

void envLoad(EnvelopeHandle handle, const LoadStream *stream) {
    Envelope *e = live(handle);
    if (!e) return;
    // Loading replaces the old keys; if the count cannot be read, the envelope ends up empty.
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
        // At the end of the lines loadRead returns without touching the buffer. Clearing it first
        // keeps the previous key from being parsed again; a missing line gives the key (0, 0)
        // instead.
        memset(line, 0, sizeof line);
        // A limit of 50 leaves 49 characters after the terminator, just enough for two of the
        // longest %.17g numbers, 24 characters each, and the blank between them.
        stream->read(stream->context, line, 50);
        double t = 0, v = 0;
        sscanf(line, "%lf %lf", &t, &v);
        e->keys.emplace_back(t, v);
    }
}

// Streams.
int saveWrite(void *context, const char *buffer, int length) {
    SaveBuffer *b = static_cast<SaveBuffer *>(context);
    // In text mode one call makes one line and the length is ignored, so the writer must end the
    // text with a terminator and must not split a line over two calls.
    if (b->stream.encoding == ZK_STREAM_BINARY)
        b->bytes.append(buffer, static_cast<size_t>(length));
    else
        b->lines.emplace_back(buffer);  // up to the terminator
    return length;
}

int loadRead(void *context, char *buffer, int maxLength) {
    LoadBuffer *b = static_cast<LoadBuffer *>(context);
    if (b->stream.encoding == ZK_STREAM_BINARY) {
        // The position counts bytes here and lines in text mode. A read near the end is cut short:
        // asked for 8 with 3 left, it returns 3, and after that 0.
        size_t n = std::min(static_cast<size_t>(maxLength), b->bytes.size() - b->at);
        memcpy(buffer, b->bytes.data() + b->at, n);
        b->at += n;
        return static_cast<int>(n);
    }
    if (b->at >= b->lines.size()) return 0;
    const std::string &line = b->lines[b->at++];
    // Room is kept for the terminator. A line that is too long is cut and its rest is lost,
    // because the position has already moved to the next line.
    size_t n = std::min(line.size(), static_cast<size_t>(maxLength - 1));
    memcpy(buffer, line.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// Panels: controls one below the other at x 10, rows 30 apart; text is 8
// pixels a character.
Panel createPanel(const char *title, PanelServices *) {
    // The handle is the host's single Panels object, so a new panel frees the controls of the one
    // before, and pointers to them become invalid.
    Panels &p = current->panels;
    if (p.failCreate) return nullptr;
    p.title = title;
    ++p.created;
    p.controls.clear();
    return &p;
}

// Counts only; the controls stay so that a test can look at them after the shader has closed its
// panel.
void destroyPanel(Panel panel) { ++static_cast<Panels *>(panel)->destroyed; }

int openPanel(Panel panel, int flags) {
    Panels *p = static_cast<Panels *>(panel);
    p->openFlags = flags;
    // Kept before the user callback runs, so a test can tell the opening values from the edited
    // ones. The confirm flag is read after the callback, which may therefore cancel by clearing
    // it.
    for (auto &c : p->controls) c->shown = c->value;
    if (p->user) p->user(*p);
    return p->confirm ? 1 : 0;
}

void getAttr(PanelControl *control, int attribute, PanelValue *value) {
    Control *c = static_cast<Control *>(control->hostData);
    if (attribute == attrX) value->value.integer = c->x;
    if (attribute == attrY) value->value.integer = c->y;
    if (attribute == attrLabel) value->value.text = c->label.c_str();
    if (attribute == attrValue) {
        // The assignment replaces the whole record, so the type the caller asked with is put back
        // afterwards.
        int type = value->type;
        *value = c->value;
        value->type = type;
    }
}

void setAttr(PanelControl *control, int attribute, PanelValue *value) {
    Control *c = static_cast<Control *>(control->hostData);
    if (attribute == attrX) c->x = static_cast<int>(value->value.integer);
    if (attribute == attrY) c->y = static_cast<int>(value->value.integer);
    if (attribute == attrValue) c->value = *value;
    if (attribute == attrUserData) c->userData = value->value.integer;
    if (attribute == attrEvent) c->event = value->value.integer;
}

PanelControl *addControl(Panel panel, const char *typeName, ControlDesc *desc, const char *label) {
    Panels *p = static_cast<Panels *>(panel);
    EXPECT_EQ(p->services.hostLookup, Host::lookup) << "hostLookup set before the first control";
    // Held by pointer because the shader keeps the address of base: growing the vector moves the
    // pointers but not the controls.
    auto c = std::make_unique<Control>();
    memset(&c->base, 0, sizeof c->base);
    memset(&c->value, 0, sizeof c->value);
    memset(&c->shown, 0, sizeof c->shown);
    c->base.getAttr = getAttr;
    c->base.setAttr = setAttr;
    c->base.hostData = c.get();
    c->type = typeName;
    c->label = label;
    c->desc = *desc;
    if (desc->type == typeChoice && desc->desc.choice.items)
        for (const char *const *i = desc->desc.choice.items; *i; ++i) c->items.emplace_back(*i);
    // The size is taken before the control is added, giving y 0, 30, 60 for the first three.
    c->y = 30 * static_cast<int>(p->controls.size());
    p->controls.push_back(std::move(c));
    return &p->controls.back()->base;
}

int textWidth(Panel, const char *text) { return 8 * static_cast<int>(strlen(text)); }

// Sample callbacks.
int illuminateImpl(void *context, ItemId light, const double position[3], double direction[3],
                   double color[3]) {
    Sample *s = static_cast<Sample *>(context);
    Sample::Call call{"illuminate", light, {}, {}};
    for (int i = 0; i < 3; ++i) call.position[i] = position[i];
    // Counted before this call is logged, so the first call takes answer 0. With two scripted
    // answers, the third call gets the second one again.
    size_t n = static_cast<size_t>(s->count("illuminate"));
    s->calls.push_back(call);
    if (s->illuminate.empty()) {
        // Unscripted: the light reaches, travelling as the scene says.
        const Light *l = current->find(light);
        if (!l) return 0;
        // The direction runs from the light to the point: a light at (0, 0, 5) and a point at the
        // origin give (0, 0, -5), scaled to (0, 0, -1). A distant light's forward vector is passed
        // on unscaled.
        double d[3];
        for (int i = 0; i < 3; ++i)
            d[i] = l->type == ZK_LIGHT_DISTANT ? l->forward[i] : position[i] - l->position[i];
        double len = sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int i = 0; i < 3; ++i) {
            direction[i] = l->type == ZK_LIGHT_DISTANT ? d[i] : d[i] / len;
            color[i] = l->color[i];
        }
        return 1;
    }
    const Illumination &a = s->illuminate[std::min(n, s->illuminate.size() - 1)];
    for (int i = 0; i < 3; ++i) {
        direction[i] = a.direction[i];
        color[i] = a.color[i];
    }
    return a.result;
}

double rayCastImpl(void *context, const double position[3], const double direction[3]) {
    Sample *s = static_cast<Sample *>(context);
    Sample::Call call{"rayCast", 0, {}, {}};
    for (int i = 0; i < 3; ++i) {
        call.position[i] = position[i];
        call.direction[i] = direction[i];
    }
    size_t n = static_cast<size_t>(s->count("rayCast"));
    s->calls.push_back(call);
    if (s->rayCast.empty()) return -1.0;
    return s->rayCast[std::min(n, s->rayCast.size() - 1)];
}

}  // namespace

GlobalLookup Host::lookup = lookupImpl;

void Control::press() {
    ASSERT_NE(event, 0) << label << " has no event";
    reinterpret_cast<ControlEvent>(event)(&base, reinterpret_cast<void *>(userData));
}

Panels::Panels() {
    memset(&services, 0, sizeof services);
    memset(&draw, 0, sizeof draw);
    draw.textWidth = textWidth;
    services.createPanel = createPanel;
    services.destroyPanel = destroyPanel;
    services.openPanel = openPanel;
    services.addControl = addControl;
    services.drawFuncs = &draw;
}

Control &Panels::operator[](const std::string &label) {
    for (auto &c : controls)
        if (c->label == label) return *c;
    ADD_FAILURE() << "no control " << label;
    // One shared spare control, so that a mistyped label fails the test yet still returns a valid
    // reference.
    static Control none;
    return none;
}

bool Panels::has(const std::string &label) const {
    for (auto &c : controls)
        if (c->label == label) return true;
    return false;
}

Host::Host() {
    itemInfo = ItemInfo{};
    itemInfo.first = first;
    itemInfo.next = next;
    itemInfo.name = itemName;
    itemInfo.param = param;
    lightInfo = LightInfo{};
    lightInfo.type = lightType;
    lightInfo.color = lightColor;
    lightInfo.flags = lightFlags;
    infoMessages.infoMessage = info;
    envelopes = EnvelopeService{};
    envelopes.create = envCreate;
    envelopes.destroy = envDestroy;
    envelopes.evaluate = envEvaluate;
    envelopes.edit = envEdit;
    envelopes.load = envLoad;
    envelopes.save = envSave;
    current = this;
    zk::moduleLookup = lookupImpl;
}

Host::~Host() {
    // Shaders must have released their envelopes before the host goes, so declare the host ahead
    // of them. Leftovers are reported first and then freed.
    EXPECT_TRUE(live.empty()) << live.size() << " envelope(s) never released";
    for (Envelope *e : live) delete e;
    current = nullptr;
    zk::moduleLookup = nullptr;
}

const Light *Host::find(ItemId id) const {
    for (const Light &l : lights)
        if (l.id == id) return &l;
    return nullptr;
}

Sample::Sample() {
    memset(&s, 0, sizeof s);
    s.hostContext = this;
    s.illuminate = illuminateImpl;
    s.rayCast = rayCastImpl;
}

ShadeSample *Sample::get() {
    // Set again on each call because a Sample may have been copied or moved since its constructor
    // ran; the stream buffers' get() does the same.
    s.hostContext = this;
    return &s;
}

int Sample::count(const std::string &op) const {
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [&](const Call &c) { return c.op == op; }));
}

SaveBuffer::SaveBuffer(int encoding) { stream = SaveStream{encoding, this, saveWrite}; }

LoadBuffer::LoadBuffer(int encoding) { stream = LoadStream{encoding, this, loadRead}; }

LoadBuffer::LoadBuffer(const SaveBuffer &saved) : LoadBuffer(saved.stream.encoding) {
    // Copies the data and starts reading at 0, so one SaveBuffer can feed several loads.
    bytes = saved.bytes;
    lines = saved.lines;
}

const SaveStream *SaveBuffer::get() {
    stream.context = this;
    return &stream;
}

const LoadStream *LoadBuffer::get() {
    stream.context = this;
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

std::string floatWord(float value) {
    uint32_t w;
    // Takes the bits, not the rounded value: 1.0f is 0x3f800000 and becomes the bytes 3f 80 00 00.
    memcpy(&w, &value, 4);
    return intWord(static_cast<int32_t>(w));
}

std::string intWord(int32_t value) {
    // Shifting an unsigned copy puts the highest byte first on any machine: 2 becomes 00 00 00 02.
    uint32_t w = static_cast<uint32_t>(value);
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>((w >> (24 - 8 * i)) & 0xff);
    return s;
}

}  // namespace shadehost
