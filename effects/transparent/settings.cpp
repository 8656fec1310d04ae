// Transparent instances: the settings' description, life cycle and options
// panel.
#include "transparent.h"
#include "zk/frame.h"
#include "zk/shader.h"

namespace zk {

namespace {

// The rows go in panel order; .stored() gives each setting's places in the
// current form (after version word 1) and in the older one, written before
// the version word existed, which holds its settings as values and none of
// the thickness settings.  The fixtures
// tests/windows/fixtures/ZK_transparent.probe* pin the bytes.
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

constexpr ShaderTexts kTexts = {"No memory for new ZK shader.", "Zelkor transparent Shader     "};
using Shader = DescribedShader<TransparentInstance, kSettings, kTexts>;

}  // namespace

constexpr HandlerTable transparentCallbacks =
    Shader::table(transparentPrepareFrame, transparentEvaluate, transparentFlags);

int activateTransparentHandler(int version, GlobalLookup global, void *local, void *) {
    return activateShaderHandler(version, global, local, transparentCallbacks);
}

const Settings &transparentSettings() { return kSettings; }

int activateTransparentInterface(int version, GlobalLookup global, void *local, void *data) {
    return Shader::panel(version, global, local, data);
}

}  // namespace zk
