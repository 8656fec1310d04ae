// Transparent instance record: defaults, life cycle and stored form.
#include <string.h>

#include "transparent.h"
#include "zk/frame.h"
#include "zk/instance.h"
#include "zk/stream.h"

namespace zk {

namespace {

const int32_t kVersion = 1;

}  // namespace

void *transparentCreate(const char **errorText) {
    TransparentInstance *t =
        createInstance<TransparentInstance>(errorText, "No memory for new ZK shader.");
    if (!t) return nullptr;
    t->diffuseTransport = 1.0;
    t->replaceValue = 1.0;
    t->lightColorEffect = 0.0;
    t->useDiffuse = 0;
    t->maxDistance = 1.0;
    t->semiLevel = 0.0;
    t->byGradient = 0;
    t->lightId = 0;
    return t;
}

void transparentDestroy(void *instance) { destroyLightInstance(instance); }

int transparentCopy(void *from, void *to) {
    copyKeepingLights<TransparentInstance>(from, to);
    return 0;
}

int transparentSave(void *instance, const SaveStream *stream) {
    const TransparentInstance *t = static_cast<const TransparentInstance *>(instance);
    writeInt(stream, kVersion);
    writeValue(stream, t->diffuseTransport);
    writeValue(stream, t->replaceValue);
    writeValue(stream, t->lightColorEffect);
    writeInt(stream, t->lightIndex);
    writeInt(stream, t->useDiffuse);
    writeValue(stream, t->maxDistance);
    writeValue(stream, t->semiLevel);
    writeInt(stream, t->byGradient);
    return 0;
}

namespace {

// One field list for both stored forms: the current one after the version
// word, and the older one without it: five reals, no thickness settings,
// whose first value is the word readInt just consumed.
void readTransparentFields(TransparentInstance *t, const LoadStream *stream, bool legacy) {
    auto readInteger = [&] { return legacy ? truncateToInt(readValue(stream)) : readInt(stream); };
    t->diffuseTransport = legacy ? readLegacyFirst(stream) : readValue(stream);
    t->replaceValue = readValue(stream);
    t->lightColorEffect = readValue(stream);
    t->lightIndex = readInteger();
    t->useDiffuse = readInteger();
    if (legacy) return;
    t->maxDistance = readValue(stream);
    t->semiLevel = readValue(stream);
    t->byGradient = readInt(stream);
}

}  // namespace

int transparentLoad(void *instance, const LoadStream *stream) {
    readTransparentFields(static_cast<TransparentInstance *>(instance), stream,
                          readInt(stream) != kVersion);
    return 0;
}

int transparentInit(void *instance) {
    initLightList(instance);
    return 0;
}

void transparentCleanup(void *) {}

const char *transparentDescribe(void *instance) {
    return describeInto(static_cast<TransparentInstance *>(instance)->description,
                        "Zelkor transparent Shader     ");
}

int activateTransparentHandler(int version, GlobalLookup global, void *local, void *) {
    HandlerTable callbacks;
    memset(&callbacks, 0, sizeof callbacks);
    callbacks.create = transparentCreate;
    callbacks.destroy = transparentDestroy;
    callbacks.copy = transparentCopy;
    callbacks.load = transparentLoad;
    callbacks.save = transparentSave;
    callbacks.init = transparentInit;
    callbacks.cleanup = transparentCleanup;
    callbacks.prepareFrame = transparentPrepareFrame;
    callbacks.evaluate = transparentEvaluate;
    callbacks.flags = transparentFlags;
    callbacks.describe = transparentDescribe;
    return activateShaderHandler(version, global, local, callbacks);
}

}  // namespace zk
