// Transparent instances: the settings' description, life cycle and options
// panel.
#include "zk/settings.h"

#include "transparent.h"
#include "zk/frame.h"
#include "zk/instance.h"

namespace zk {

namespace {

// Stored: version word 1, then diffuseTransport, replaceValue,
// lightColorEffect, lightIndex, useDiffuse, maxDistance, semiLevel,
// byGradient.  The older form, without the version word, holds the first
// five as values and no thickness settings.
// clang-format off
constexpr Setting kRows[] = {
    lightPopup(ZK_SETTING(TransparentInstance, choice.lightIndex)).stored(3, 3),
    percent(ZK_SETTING(TransparentInstance, diffuseTransport), "Diffuse Transport", 200, 0, 1000).beside(300).stored(0, 0).initially(1.0),
    toggle(ZK_SETTING(TransparentInstance, useDiffuse), "Use Diffuse Level").stored(4, 4),
    percent(ZK_SETTING(TransparentInstance, replaceValue), "Replace Value", 200, 0, 100).beside(300).stored(1, 1).initially(1.0),
    percent(ZK_SETTING(TransparentInstance, lightColorEffect), "Light color effect", 200, 0, 100).align(300).stored(2, 2),
    percent(ZK_SETTING(TransparentInstance, semiLevel), "Semi Transparent Level", 200, 0, 100).align(300).stored(6),
    realEntry(ZK_SETTING(TransparentInstance, maxDistance), "Max Transparent distance").align(300).stored(5).initially(1.0),
    toggle(ZK_SETTING(TransparentInstance, byGradient), "transparency by surface gradient").stored(7),
};
// clang-format on
static_assert(isValid(kRows, sizeof kRows / sizeof kRows[0]), "Transparent's settings");
constexpr Settings kSettings = describeSettings(kRows, 1, true, "Zelkor [Transparent] Shader 1.00");

}  // namespace

void *transparentCreate(const char **errorText) {
    TransparentInstance *t =
        createInstance<TransparentInstance>(errorText, "No memory for new ZK shader.");
    // The light list and the per-frame cache start zeroed.
    if (t != nullptr) applyDefaults(kSettings, t);
    return t;
}

void transparentDestroy(void *instance) { destroyLightInstance(instance); }

int transparentCopy(void *from, void *to) {
    copySettings(kSettings, from, to);
    return 0;
}

int transparentSave(void *instance, const SaveStream *stream) {
    saveSettings(kSettings, instance, stream);
    return 0;
}

int transparentLoad(void *instance, const LoadStream *stream) {
    loadSettings(kSettings, instance, stream);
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
    static const HandlerTable callbacks = {
        transparentCreate,   transparentDestroy, transparentCopy,    transparentLoad,
        transparentSave,     transparentInit,    transparentCleanup, transparentPrepareFrame,
        transparentEvaluate, transparentFlags,   transparentDescribe};
    return activateShaderHandler(version, global, local, callbacks);
}

int activateTransparentInterface(int, GlobalLookup global, void *local, void *) {
    return runSettingsPanel(kSettings, global, local);
}

}  // namespace zk
