// Lanry instances: the settings' description, life cycle and options panel.
#include "zk/settings.h"

#include "lanry.h"
#include "zk/frame.h"
#include "zk/instance.h"

namespace zk {

namespace {

// Stored: version word 1, then absorbStart, lightAbsorb, baseColor,
// effectToBase, lightIndex, lightDiffuse.  The older form, written before
// the version word existed, holds the same eight numbers as values.
// clang-format off
constexpr Setting kRows[] = {
    lightPopup(ZK_SETTING(LanryInstance, choice.lightIndex)).stored(4, 4),
    percent(ZK_SETTING(LanryInstance, lightAbsorb), "Light Absorb%", 200, 0, 100).align(120).stored(1, 1).initially(0.5),
    percentOfComplement(ZK_SETTING(LanryInstance, absorbStart), "Absorb Size%", 200, 0, 100).beside(350).stored(0, 0).initially(0.5),
    percent(ZK_SETTING(LanryInstance, lightDiffuse), "Light Diffuse", 200, 0, 1000).align(120).stored(5, 5).initially(0.5),
    percent(ZK_SETTING(LanryInstance, effectToBase), "ligth effect to base", 200, 0, 1000).beside(350).stored(3, 3),
    channels(ZK_SETTING(LanryInstance, baseColor), "Base Color").stored(2, 2).initially(0.5),
};
// clang-format on
static_assert(isValid(kRows, sizeof kRows / sizeof kRows[0]), "Lanry's settings");
constexpr Settings kSettings = describeSettings(kRows, 1, true, "Zelkor [Lanry] Shader 1.00");

}  // namespace

void *lanryCreate(const char **errorText) {
    LanryInstance *lanry = createInstance<LanryInstance>(errorText, "No memory for new ZK shader.");
    // The light list and the per-frame cache start zeroed.
    if (lanry != nullptr) applyDefaults(kSettings, lanry);
    return lanry;
}

void lanryDestroy(void *instance) { destroyLightInstance(instance); }

int lanryCopy(void *from, void *to) {
    copySettings(kSettings, from, to);
    return 0;
}

int lanrySave(void *instance, const SaveStream *stream) {
    saveSettings(kSettings, instance, stream);
    return 0;
}

int lanryLoad(void *instance, const LoadStream *stream) {
    loadSettings(kSettings, instance, stream);
    return 0;
}

int lanryInit(void *instance) {
    initLightList(instance);
    return 0;
}

void lanryCleanup(void *) {}

const char *lanryDescribe(void *instance) {
    return describeInto(static_cast<LanryInstance *>(instance)->description,
                        "Zelkor Lanry Shader     ");
}

unsigned int lanryFlags(void *) { return ZK_SHADE_COLOR; }

int activateLanryHandler(int version, GlobalLookup global, void *local, void *) {
    static const HandlerTable callbacks = {
        lanryCreate,  lanryDestroy,      lanryCopy,     lanryLoad,  lanrySave,    lanryInit,
        lanryCleanup, lanryPrepareFrame, lanryEvaluate, lanryFlags, lanryDescribe};
    return activateShaderHandler(version, global, local, callbacks);
}

int activateLanryInterface(int, GlobalLookup global, void *local, void *) {
    return runSettingsPanel(kSettings, global, local);
}

}  // namespace zk
