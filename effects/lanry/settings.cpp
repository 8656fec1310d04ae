#include <stdio.h>
#include <string.h>

#include "lanry.h"
#include "zk/alloc.h"
#include "zk/frame.h"
#include "zk/stream.h"

namespace zk {

namespace {

constexpr int32_t kVersion = 1;

LanryInstance *asLanry(void *instance) { return static_cast<LanryInstance *>(instance); }

}  // namespace

void *lanryCreate(const char **errorText) {
    LanryInstance *lanry = static_cast<LanryInstance *>(allocateZeroed(1, sizeof(LanryInstance)));
    if (lanry == nullptr) {
        if (errorText != nullptr) *errorText = "No memory for new ZK shader.";
        return nullptr;
    }
    // The light list words, lightIndex and the per-frame cache start zeroed.
    for (double &channel : lanry->baseColor) channel = 0.5;
    lanry->absorbStart = 0.5;
    lanry->lightAbsorb = 0.5;
    lanry->effectToBase = 0.0;
    lanry->lightDiffuse = 0.5;
    return lanry;
}

void lanryDestroy(void *instance) {
    if (instance == nullptr) return;
    freeLightList(asLanry(instance)->lights);
    release(instance);
}

int lanryCopy(void *from, void *to) {
    LanryInstance *source = asLanry(from);
    LanryInstance *destination = asLanry(to);
    if (source == nullptr || destination == nullptr || source == destination) return 0;
    // Everything but the light list: the destination keeps its own snapshot,
    // so no two instances ever free the same tables.
    const LightList own = destination->lights;
    memcpy(destination, source, sizeof(LanryInstance));
    destination->lights = own;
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

// Legacy records carried integers as values; truncation toward zero, with
// NaN and out-of-range values (corrupt data) giving 0 rather than
// undefined behaviour.
int32_t legacyInt(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) return 0;
    return static_cast<int32_t>(value);
}

}  // namespace

int lanryLoad(void *instance, const LoadStream *stream) {
    LanryInstance *lanry = asLanry(instance);
    if (readInt(stream) == kVersion) {
        lanry->absorbStart = readValue(stream);
        lanry->lightAbsorb = readValue(stream);
        for (double &channel : lanry->baseColor) channel = readValue(stream);
        lanry->effectToBase = readValue(stream);
        lanry->lightIndex = readInt(stream);
        lanry->lightDiffuse = readValue(stream);
        return 0;
    }
    // Written before the version word existed: eight values, the first of
    // which readInt just consumed.
    lanry->absorbStart = readLegacyFirst(stream);
    lanry->lightAbsorb = readValue(stream);
    for (double &channel : lanry->baseColor) channel = readValue(stream);
    lanry->effectToBase = readValue(stream);
    lanry->lightIndex = legacyInt(readValue(stream));
    lanry->lightDiffuse = readValue(stream);
    return 0;
}

int lanryInit(void *instance) {
    LanryInstance *lanry = asLanry(instance);
    if (lanry->lights.ids == nullptr) buildLightList(lanry->lights);
    return 0;
}

void lanryCleanup(void *) {}

const char *lanryDescribe(void *instance) {
    LanryInstance *lanry = asLanry(instance);
    snprintf(lanry->description, sizeof lanry->description, "%s", "Zelkor Lanry Shader     ");
    return lanry->description;
}

unsigned int lanryFlags(void *) { return ZK_SHADE_COLOR; }

int activateLanryHandler(int version, GlobalLookup global, void *local, void *) {
    static const HandlerTable callbacks = {
        lanryCreate,  lanryDestroy,      lanryCopy,     lanryLoad,  lanrySave,    lanryInit,
        lanryCleanup, lanryPrepareFrame, lanryEvaluate, lanryFlags, lanryDescribe};
    return activateShaderHandler(version, global, local, callbacks);
}

}  // namespace zk
