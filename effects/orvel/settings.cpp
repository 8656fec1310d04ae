// ORVEL instances: defaults, copy, describe and the stored form (version
// word 1, then the settings, then the replace value).
#include "orvel.h"
#include "zk/frame.h"
#include "zk/instance.h"
#include "zk/stream.h"

namespace zk {

namespace {

constexpr int32_t kOrvelVersion = 1;

}  // namespace

void *orvelCreate(const char **errorText) {
    OrvelInstance *o = createInstance<OrvelInstance>(errorText, "No memory for new ZK shader.");
    if (!o) return nullptr;
    o->brush = Vector3{0.0, 1.0, 0.0};
    o->size = 0.1;
    o->furSpecular = 1.0;
    return o;
}

void orvelDestroy(void *instance) { destroyLightInstance(instance); }

int orvelCopy(void *from, void *to) {
    const OrvelInstance *s = static_cast<const OrvelInstance *>(from);
    OrvelInstance *d = static_cast<OrvelInstance *>(to);
    if (!s || !d || s == d) return 0;
    // The destination keeps its own light snapshot; prepareFrame rebuilds it.
    d->lightIndex = s->lightIndex;
    d->center = s->center;
    d->brush = s->brush;
    d->size = s->size;
    d->furSpecular = s->furSpecular;
    d->crossSpecular = s->crossSpecular;
    d->mode = s->mode;
    d->useSpecular = s->useSpecular;
    d->transparentMorph = s->transparentMorph;
    d->replaceValue = s->replaceValue;
    d->diffuseTransport = s->diffuseTransport;
    d->lightColorEffect = s->lightColorEffect;
    return 0;
}

int orvelSave(void *instance, const SaveStream *stream) {
    const OrvelInstance *o = static_cast<const OrvelInstance *>(instance);
    if (!o || !stream) return 0;
    writeInt(stream, kOrvelVersion);
    writeValue(stream, o->center.x);
    writeValue(stream, o->center.y);
    writeValue(stream, o->center.z);
    writeValue(stream, o->brush.x);
    writeValue(stream, o->brush.y);
    writeValue(stream, o->brush.z);
    writeValue(stream, o->size);
    writeValue(stream, o->furSpecular);
    writeValue(stream, o->crossSpecular);
    writeValue(stream, o->transparentMorph);
    writeInt(stream, o->useSpecular);
    writeInt(stream, o->mode);
    writeInt(stream, o->lightIndex);
    writeValue(stream, o->diffuseTransport);
    writeValue(stream, o->lightColorEffect);
    // Appended after the original layout: older readers stop before it,
    // and older records simply end here.
    writeValue(stream, o->replaceValue);
    return 0;
}

namespace {

// One field list for both stored forms: the current one after the version
// word, and the older one without it, whose integers are reals and whose
// first value is the word readInt just consumed.
void readOrvelFields(OrvelInstance *o, const LoadStream *stream, bool legacy) {
    auto readInteger = [&] { return legacy ? truncateToInt(readValue(stream)) : readInt(stream); };
    o->center.x = legacy ? readLegacyFirst(stream) : readValue(stream);
    o->center.y = readValue(stream);
    o->center.z = readValue(stream);
    o->brush.x = readValue(stream);
    o->brush.y = readValue(stream);
    o->brush.z = readValue(stream);
    o->size = readValue(stream);
    o->furSpecular = readValue(stream);
    o->crossSpecular = readValue(stream);
    o->transparentMorph = readValue(stream);
    o->useSpecular = readInteger();
    o->mode = readInteger();
    o->lightIndex = readInteger();
    o->diffuseTransport = readValue(stream);
    o->lightColorEffect = readValue(stream);
    if (!legacy) readOptionalValue(stream, o->replaceValue);
}

}  // namespace

int orvelLoad(void *instance, const LoadStream *stream) {
    OrvelInstance *o = static_cast<OrvelInstance *>(instance);
    if (!o || !stream) return 0;
    readOrvelFields(o, stream, readInt(stream) != kOrvelVersion);
    buildLightList(o);
    return 0;
}

int orvelInit(void *instance) {
    initLightList(instance);
    return 0;
}

void orvelCleanup(void *) {}

int orvelPrepareFrame(void *instance, int, double) {
    if (instance) buildLightList(instance);
    return 0;
}

unsigned int orvelFlags(void *instance) {
    const OrvelInstance *o = static_cast<const OrvelInstance *>(instance);
    if (!o) return ZK_SHADE_LUMINOSITY;
    unsigned int flags = ZK_SHADE_LUMINOSITY;
    if (o->useSpecular) flags |= ZK_SHADE_SPECULAR;
    if (o->transparentMorph != 0.0) flags |= ZK_SHADE_TRANSPARENCY;
    return flags;
}

const char *orvelDescribe(void *instance) {
    return describeInto(static_cast<OrvelInstance *>(instance)->description,
                        "Zelkor ORVEL Shader     ");
}

int activateOrvelHandler(int version, GlobalLookup global, void *local, void *) {
    HandlerTable callbacks{};
    callbacks.create = orvelCreate;
    callbacks.destroy = orvelDestroy;
    callbacks.copy = orvelCopy;
    callbacks.load = orvelLoad;
    callbacks.save = orvelSave;
    callbacks.init = orvelInit;
    callbacks.cleanup = orvelCleanup;
    callbacks.prepareFrame = orvelPrepareFrame;
    callbacks.evaluate = orvelEvaluate;
    callbacks.flags = orvelFlags;
    callbacks.describe = orvelDescribe;
    return activateShaderHandler(version, global, local, callbacks);
}

}  // namespace zk
