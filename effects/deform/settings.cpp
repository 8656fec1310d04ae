// Deform instances: the settings' description, the instance count the
// Field analysis reads, and the options panel.
#include "deform.h"
#include "field.h"
#include "zk/alloc.h"
#include "zk/frame.h"
#include "zk/shader.h"

namespace zk {

namespace {

// The rows go in panel order; .stored() gives each setting's place in the
// one stored form, which has no version word and holds each whole number
// as a value.  The panel shows and stores them unchanged.  The fixtures
// tests/windows/fixtures/ZK_deform.probe* pin the bytes.
// clang-format off
constexpr Setting kRows[] = {
    whole(ZK_SETTING(DeformInstance, colorEffect), "Color Effect%", 200, 0, 500).align(130).stored(0).asValue().initially(100),
    wholeChannels(ZK_SETTING(DeformInstance, morphColor), "").besideAt(210).stored(1).asValue(),
    whole(ZK_SETTING(DeformInstance, diffuseEffect), "Diffuse Effect%", 200, 0, 500).align(130).stored(2).asValue().initially(100),
    whole(ZK_SETTING(DeformInstance, diffuseMorphTo), "Morph to %", 200, 0, 100).beside(300).stored(3).asValue().initially(100),
    whole(ZK_SETTING(DeformInstance, transparentEffect), "Transparent Effect%", 200, 0, 500).align(130).stored(4).asValue().initially(100),
    whole(ZK_SETTING(DeformInstance, transparentMorphTo), "Morph to %", 200, 0, 100).beside(300).stored(5).asValue().initially(100),
    whole(ZK_SETTING(DeformInstance, bumpEffect), "Bump Effect%", 200, 0, 500).align(130).stored(6).asValue().initially(100),
};
// clang-format on
static_assert(isValid(kRows, sizeof kRows / sizeof kRows[0]), "Deform's settings");
constexpr Settings kSettings =
    describeSettings(kRows, 0, false, "Zelkor [Deform] Shader Plugin 1.00");
constexpr ShaderTexts kTexts = {"No memory for new Deform shader.", "Zelkor Deform Shader     "};
using Shader = DescribedShader<DeformInstance, kSettings, kTexts>;

}  // namespace

// The count rises only once creation has succeeded, so a failed create needs no matching destroy.
// While it is nonzero, computeDeformation also sums point normals; at zero it leaves them zero,
// and the bump blend would then keep the host's normal.
void *deformCreate(const char **errorText) {
    void *deform = Shader::create(errorText);
    if (!deform) return nullptr;
    ++deformInstanceCount;
    return deform;
}

void deformDestroy(void *instance) {
    // A null instance was never counted, so it must return before the decrement or the count would
    // drift from the live instances.
    if (!instance) return;
    release(instance);
    --deformInstanceCount;
}

// No light list: nothing to build before a render but the Field link.
int deformInit(void *) { return 0; }
int deformPrepareFrame(void *instance, int, double) {
    if (instance) linkField(static_cast<DeformInstance *>(instance)->field);
    return 0;
}

// Reports which sample values deformEvaluate may change, using the same tests against 100; the two
// must stay in step. With colour at 150 and the other effects at 100, only ZK_SHADE_COLOR is
// returned, and with all four at 100 the result is 0.
unsigned int deformFlags(void *instance) {
    const DeformInstance *d = static_cast<const DeformInstance *>(instance);
    if (!d) return 0;
    unsigned int flags = 0;
    if (d->bumpEffect != 100) flags |= ZK_SHADE_NORMAL;
    if (d->colorEffect != 100) flags |= ZK_SHADE_COLOR;
    if (d->diffuseEffect != 100) flags |= ZK_SHADE_DIFFUSE;
    if (d->transparentEffect != 100) flags |= ZK_SHADE_TRANSPARENCY;
    return flags;
}

// The lambda runs at compile time and replaces three entries of the shared table. Create and
// destroy must be the versions above, or deformInstanceCount would not follow the instances. The
// extern declaration in deform.h gives this constant external linkage, which constexpr alone would
// not.
constexpr HandlerTable deformCallbacks = [] {
    HandlerTable table = Shader::table(deformPrepareFrame, deformEvaluate, deformFlags);
    table.create = deformCreate;
    table.destroy = deformDestroy;
    table.init = deformInit;
    return table;
}();

int activateDeformHandler(int version, GlobalLookup global, void *local, void *) {
    return activateShaderHandler(version, global, local, deformCallbacks);
}

const Settings &deformSettings() { return kSettings; }

// The panel comes from kSettings, so labels, ranges and layout are changed in kRows.
int activateDeformInterface(int version, GlobalLookup global, void *local, void *data) {
    return Shader::panel(version, global, local, data);
}

}  // namespace zk
