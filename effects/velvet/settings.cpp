// Velvet instances: the settings' description, life cycle and options panel.
#include "velvet.h"
#include "zk/frame.h"
#include "zk/shader.h"

namespace zk {

namespace {

// The rows go in panel order; .stored() gives each setting's places in the
// current form (after version word 1) and in the older one, written before
// the version word existed, which holds the same settings, every one a
// value.  The fixtures tests/windows/fixtures/ZK_velvet.probe* pin the
// bytes.
// clang-format off
constexpr Setting kRows[] = {
    lightPopup(ZK_SETTING(VelvetInstance, choice.lightIndex)).stored(4, 4),
    toggle(ZK_SETTING(VelvetInstance, softLight), "soft light").besideAt(250).stored(9, 9),
    percent(ZK_SETTING(VelvetInstance, furSpecular), "Fur Specular Level%", 200, 0, 100).align(150).stored(1, 1).initially(0.3),
    complementOfPercent(ZK_SETTING(VelvetInstance, furStartSine), "Fur Length%", 200, 0, 100).beside(350).stored(0, 0).initially(0.5),
    percent(ZK_SETTING(VelvetInstance, furDiffuse), "Fur Diffuse Level%", 200, 0, 100).align(150).stored(5, 5).initially(0.1),
    percent(ZK_SETTING(VelvetInstance, minFurDensity), "Min Fur Density%", 200, 0, 100).beside(350).stored(8, 8),
    percent(ZK_SETTING(VelvetInstance, lightAbsorb), "Light Absorb%", 200, 0, 100).align(150).stored(7, 7).initially(0.5),
    percent(ZK_SETTING(VelvetInstance, absorbSize), "Absorb Size%", 200, 0, 100).beside(350).stored(6, 6).initially(0.5),
    toggle(ZK_SETTING(VelvetInstance, useDiffuse), "use diffuse Level").stored(11, 11),
    percent(ZK_SETTING(VelvetInstance, replaceValue), "Replace Value->", 200, 0, 100).beside(350).stored(10, 10).initially(1.0),
    channels(ZK_SETTING(VelvetInstance, furColor), "Fur Color").stored(2, 2).initially(1.0),
    unshown(ZK_SETTING(VelvetInstance, reservedValue)).stored(3, 3),
};
// clang-format on
static_assert(isValid(kRows, sizeof kRows / sizeof kRows[0]), "Velvet's settings");
constexpr Settings kSettings = describeSettings(kRows, 1, true, "Zelkor [Velvet] Shader 1.00");

constexpr ShaderTexts kTexts = {"No memory for new ZK shader.", "Zelkor Velvet Shader     "};
using Shader = DescribedShader<VelvetInstance, kSettings, kTexts>;

}  // namespace

constexpr HandlerTable velvetCallbacks =
    Shader::table(velvetPrepareFrame, velvetEvaluate, velvetFlags);

int activateVelvetHandler(int version, GlobalLookup global, void *local, void *) {
    return activateShaderHandler(version, global, local, velvetCallbacks);
}

const Settings &velvetSettings() { return kSettings; }

int activateVelvetInterface(int version, GlobalLookup global, void *local, void *data) {
    return Shader::panel(version, global, local, data);
}

}  // namespace zk
