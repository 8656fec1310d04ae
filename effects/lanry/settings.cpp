// Lanry instances: the settings' description, life cycle and options panel.
#include "lanry.h"
#include "zk/frame.h"
#include "zk/shader.h"

namespace zk {

namespace {

// The rows go in panel order; .stored() gives each setting's places in the
// current form (after version word 1) and in the older one, written before
// the version word existed, which holds every setting as a value.  The
// fixtures tests/windows/fixtures/ZK_lanry.probe* pin the bytes.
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

constexpr ShaderTexts kTexts = {"No memory for new ZK shader.", "Zelkor Lanry Shader     "};
using Shader = DescribedShader<LanryInstance, kSettings, kTexts>;

}  // namespace

unsigned int lanryFlags(void *) { return ZK_SHADE_COLOR; }

constexpr HandlerTable lanryCallbacks = Shader::table(lanryPrepareFrame, lanryEvaluate, lanryFlags);

int activateLanryHandler(int version, GlobalLookup global, void *local, void *) {
    return activateShaderHandler(version, global, local, lanryCallbacks);
}

const Settings &lanrySettings() { return kSettings; }

int activateLanryInterface(int version, GlobalLookup global, void *local, void *data) {
    return Shader::panel(version, global, local, data);
}

}  // namespace zk
