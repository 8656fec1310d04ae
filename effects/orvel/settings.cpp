// ORVEL instances: the settings' description, life cycle, describe and the
// options panel.
#include "orvel.h"
#include "zk/frame.h"
#include "zk/shader.h"

namespace zk {

namespace {

const char *const kModeNames[] = {"Direction",        "Rotation(X-Axis)", "Rotation(Y-Axis)",
                                  "Rotation(Z-Axis)", "Radiation",        nullptr};

// The rows go in panel order; .stored() gives each setting's places in the
// current form (after version word 1) and in the older one, written before
// the version word existed, which ends before the appended Replace Value
// and holds its integers as values.  Levels are shown as whole
// percentages.  The fixtures tests/windows/fixtures/ZK_ORVEL.probe* pin
// the bytes.
// clang-format off
constexpr Setting kRows[] = {
    lightPopup(ZK_SETTING(OrvelInstance, choice.lightIndex)).stored(8, 8),
    percent(ZK_SETTING(OrvelInstance, furSpecular), "Fur Specular Level", 200, 0, 100).beside(310).stored(3, 3).initially(1.0),
    percent(ZK_SETTING(OrvelInstance, size), "Size", 220, 0, 100).stored(2, 2).initially(0.1),
    percent(ZK_SETTING(OrvelInstance, crossSpecular), "Cross Specular Level", 200, 0, 100).beside(310).stored(4, 4),
    toggle(ZK_SETTING(OrvelInstance, useSpecular), "Use Specular Level").stored(6, 6),
    percent(ZK_SETTING(OrvelInstance, replaceValue), "Replace Value", 200, 0, 100).beside(310).stored(11).trailingValue(),
    popup(ZK_SETTING(OrvelInstance, mode), "Mode", kModeNames).align(60).stored(7, 7),
    vectorEntry(ZK_SETTING(OrvelInstance, center), "Center").align(60).stored(0, 0),
    vectorEntry(ZK_SETTING(OrvelInstance, brush), "Brush").align(60).stored(1, 1).initially(0, 1, 0),
    percent(ZK_SETTING(OrvelInstance, transparentMorph), "Transparent Morph Level(Reflectivity value)", 200, 0, 500).align(310).stored(5, 5),
    percent(ZK_SETTING(OrvelInstance, diffuseTransport), "Diffuse Transport(Luminosity value)", 200, 0, 500).align(310).stored(9, 9),
    percent(ZK_SETTING(OrvelInstance, lightColorEffect), "Light color effect", 200, 0, 100).align(310).stored(10, 10),
};
// clang-format on
static_assert(isValid(kRows, sizeof kRows / sizeof kRows[0]), "ORVEL's settings");
constexpr Settings kSettings =
    describeSettings(kRows, 1, true, "Zelkor [ORVEL] Shader Plugin 1.00");

constexpr ShaderTexts kTexts = {"No memory for new ZK shader.", "Zelkor ORVEL Shader     "};
using Shader = DescribedShader<OrvelInstance, kSettings, kTexts>;

// The light list is rebuilt at once: the loaded index names a light of
// the scene as it is now.
int orvelLoad(void *instance, const LoadStream *stream) {
    if (instance == nullptr || stream == nullptr) return 0;
    Shader::load(instance, stream);
    buildLightList(instance);
    return 0;
}

int orvelPrepareFrame(void *instance, int, double) {
    if (!instance) return 0;
    buildLightList(instance);
    linkField(static_cast<OrvelInstance *>(instance)->field);
    return 0;
}

}  // namespace

unsigned int orvelFlags(void *instance) {
    const OrvelInstance *o = static_cast<const OrvelInstance *>(instance);
    if (!o) return ZK_SHADE_LUMINOSITY;
    unsigned int flags = ZK_SHADE_LUMINOSITY;
    if (o->useSpecular) flags |= ZK_SHADE_SPECULAR;
    if (o->transparentMorph != 0.0) flags |= ZK_SHADE_TRANSPARENCY;
    return flags;
}

constexpr HandlerTable orvelCallbacks = [] {
    HandlerTable table = Shader::table(orvelPrepareFrame, orvelEvaluate, orvelFlags);
    table.load = orvelLoad;
    return table;
}();

int activateOrvelHandler(int version, GlobalLookup global, void *local, void *) {
    return activateShaderHandler(version, global, local, orvelCallbacks);
}

const Settings &orvelSettings() { return kSettings; }

int activateOrvelInterface(int version, GlobalLookup global, void *local, void *data) {
    return Shader::panel(version, global, local, data);
}

}  // namespace zk
