#include "lanry.h"
#include "zk/frame.h"
#include "zk/instance.h"
#include "zk/stream.h"

namespace zk {

namespace {

constexpr int32_t kVersion = 1;

LanryInstance *asLanry(void *instance) { return static_cast<LanryInstance *>(instance); }

}  // namespace

void *lanryCreate(const char **errorText) {
    LanryInstance *lanry = createInstance<LanryInstance>(errorText, "No memory for new ZK shader.");
    if (lanry == nullptr) return nullptr;
    // The light list words, lightIndex and the per-frame cache start zeroed.
    for (double &channel : lanry->baseColor) channel = 0.5;
    lanry->absorbStart = 0.5;
    lanry->lightAbsorb = 0.5;
    lanry->effectToBase = 0.0;
    lanry->lightDiffuse = 0.5;
    return lanry;
}

void lanryDestroy(void *instance) { destroyLightInstance(instance); }

int lanryCopy(void *from, void *to) {
    copyKeepingLights<LanryInstance>(from, to);
    return 0;
}

int lanrySave(void *instance, const SaveStream *stream) {
    const LanryInstance *lanry = asLanry(instance);
    writeInt(stream, kVersion);
    writeValue(stream, lanry->absorbStart);
    writeValue(stream, lanry->lightAbsorb);
    for (double channel : lanry->baseColor) writeValue(stream, channel);
    writeValue(stream, lanry->effectToBase);
    writeInt(stream, lanry->lightIndex);
    writeValue(stream, lanry->lightDiffuse);
    return 0;
}

namespace {

// One field list for both stored forms: the current one after the version
// word, and the one written before the version word existed (eight values,
// the first of which readInt just consumed).
void readLanryFields(LanryInstance *lanry, const LoadStream *stream, bool legacy) {
    lanry->absorbStart = legacy ? readLegacyFirst(stream) : readValue(stream);
    lanry->lightAbsorb = readValue(stream);
    for (double &channel : lanry->baseColor) channel = readValue(stream);
    lanry->effectToBase = readValue(stream);
    lanry->lightIndex = legacy ? truncateToInt(readValue(stream)) : readInt(stream);
    lanry->lightDiffuse = readValue(stream);
}

}  // namespace

int lanryLoad(void *instance, const LoadStream *stream) {
    readLanryFields(asLanry(instance), stream, readInt(stream) != kVersion);
    return 0;
}

int lanryInit(void *instance) {
    initLightList(instance);
    return 0;
}

void lanryCleanup(void *) {}

const char *lanryDescribe(void *instance) {
    return describeInto(asLanry(instance)->description, "Zelkor Lanry Shader     ");
}

unsigned int lanryFlags(void *) { return ZK_SHADE_COLOR; }

int activateLanryHandler(int version, GlobalLookup global, void *local, void *) {
    static const HandlerTable callbacks = {
        lanryCreate,  lanryDestroy,      lanryCopy,     lanryLoad,  lanrySave,    lanryInit,
        lanryCleanup, lanryPrepareFrame, lanryEvaluate, lanryFlags, lanryDescribe};
    return activateShaderHandler(version, global, local, callbacks);
}

}  // namespace zk
