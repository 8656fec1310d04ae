// Velvet instance record: defaults, life cycle and stored form.
#include <string.h>

#include "velvet.h"
#include "zk/frame.h"
#include "zk/instance.h"
#include "zk/stream.h"

namespace zk {

namespace {

const int32_t kVersion = 1;

}  // namespace

void *velvetCreate(const char **errorText) {
    VelvetInstance *v = createInstance<VelvetInstance>(errorText, "No memory for new ZK shader.");
    if (!v) return nullptr;
    v->furColor[0] = v->furColor[1] = v->furColor[2] = 1.0;
    v->furStartSine = 0.5;
    v->furSpecular = 0.3;
    v->reservedValue = 0.0;
    v->replaceValue = 1.0;
    v->useDiffuse = 0;
    v->absorbSize = 0.5;
    v->lightAbsorb = 0.5;
    v->softLight = 0;
    v->minFurDensity = 0.0;
    v->furDiffuse = 0.1;
    v->lightId = 0;
    return v;
}

void velvetDestroy(void *instance) { destroyLightInstance(instance); }

int velvetCopy(void *from, void *to) {
    copyKeepingLights<VelvetInstance>(from, to);
    return 0;
}

int velvetSave(void *instance, const SaveStream *stream) {
    const VelvetInstance *v = static_cast<const VelvetInstance *>(instance);
    writeInt(stream, kVersion);
    writeValue(stream, v->furStartSine);
    writeValue(stream, v->furSpecular);
    writeValue(stream, v->furColor[0]);
    writeValue(stream, v->furColor[1]);
    writeValue(stream, v->furColor[2]);
    writeValue(stream, v->reservedValue);
    writeInt(stream, v->lightIndex);
    writeValue(stream, v->furDiffuse);
    writeValue(stream, v->absorbSize);
    writeValue(stream, v->lightAbsorb);
    writeValue(stream, v->minFurDensity);
    writeInt(stream, v->softLight);
    writeValue(stream, v->replaceValue);
    writeInt(stream, v->useDiffuse);
    return 0;
}

namespace {

// One field list for both stored forms: the current one after the version
// word, and the older one without it, every entry a real, whose first
// value is the word readInt just consumed.
void readVelvetFields(VelvetInstance *v, const LoadStream *stream, bool legacy) {
    auto readInteger = [&] { return legacy ? truncateToInt(readValue(stream)) : readInt(stream); };
    v->furStartSine = legacy ? readLegacyFirst(stream) : readValue(stream);
    v->furSpecular = readValue(stream);
    v->furColor[0] = readValue(stream);
    v->furColor[1] = readValue(stream);
    v->furColor[2] = readValue(stream);
    v->reservedValue = readValue(stream);
    v->lightIndex = readInteger();
    v->furDiffuse = readValue(stream);
    v->absorbSize = readValue(stream);
    v->lightAbsorb = readValue(stream);
    v->minFurDensity = readValue(stream);
    v->softLight = readInteger();
    v->replaceValue = readValue(stream);
    v->useDiffuse = readInteger();
}

}  // namespace

int velvetLoad(void *instance, const LoadStream *stream) {
    readVelvetFields(static_cast<VelvetInstance *>(instance), stream, readInt(stream) != kVersion);
    return 0;
}

int velvetInit(void *instance) {
    initLightList(instance);
    return 0;
}

void velvetCleanup(void *) {}

const char *velvetDescribe(void *instance) {
    return describeInto(static_cast<VelvetInstance *>(instance)->description,
                        "Zelkor Velvet Shader     ");
}

int activateVelvetHandler(int version, GlobalLookup global, void *local, void *) {
    HandlerTable callbacks;
    memset(&callbacks, 0, sizeof callbacks);
    callbacks.create = velvetCreate;
    callbacks.destroy = velvetDestroy;
    callbacks.copy = velvetCopy;
    callbacks.load = velvetLoad;
    callbacks.save = velvetSave;
    callbacks.init = velvetInit;
    callbacks.cleanup = velvetCleanup;
    callbacks.prepareFrame = velvetPrepareFrame;
    callbacks.evaluate = velvetEvaluate;
    callbacks.flags = velvetFlags;
    callbacks.describe = velvetDescribe;
    return activateShaderHandler(version, global, local, callbacks);
}

}  // namespace zk
