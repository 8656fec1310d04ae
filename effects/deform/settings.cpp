// Deform instances: defaults, the instance count the Field analysis reads,
// and the stored form (nine values, no version word).
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "deform.h"
#include "field.h"
#include "zk/alloc.h"
#include "zk/frame.h"
#include "zk/stream.h"

namespace zk {

void *deformCreate(const char **errorText) {
    DeformInstance *deform =
        static_cast<DeformInstance *>(allocateZeroed(1, sizeof(DeformInstance)));
    if (!deform) {
        if (errorText) *errorText = "No memory for new Deform shader.";
        return nullptr;
    }
    deform->colorEffect = 100;
    deform->diffuseEffect = 100;
    deform->diffuseMorphTo = 100;
    deform->bumpEffect = 100;
    deform->transparentEffect = 100;
    deform->transparentMorphTo = 100;
    ++deformInstanceCount;
    return deform;
}

void deformDestroy(void *instance) {
    if (!instance) return;
    release(instance);
    --deformInstanceCount;
}

int deformCopy(void *from, void *to) {
    if (from && to && from != to) memcpy(to, from, sizeof(DeformInstance));
    return 0;
}

int deformSave(void *instance, const SaveStream *stream) {
    const DeformInstance *d = static_cast<const DeformInstance *>(instance);
    if (!d || !stream) return 0;
    const int32_t fields[9] = {d->colorEffect,       d->morphColor[0],      d->morphColor[1],
                               d->morphColor[2],     d->diffuseEffect,      d->diffuseMorphTo,
                               d->transparentEffect, d->transparentMorphTo, d->bumpEffect};
    for (int32_t value : fields) writeValue(stream, static_cast<double>(value));
    return 0;
}

int deformLoad(void *instance, const LoadStream *stream) {
    DeformInstance *d = static_cast<DeformInstance *>(instance);
    if (!d || !stream) return 0;
    int32_t *fields[9] = {&d->colorEffect,       &d->morphColor[0],      &d->morphColor[1],
                          &d->morphColor[2],     &d->diffuseEffect,      &d->diffuseMorphTo,
                          &d->transparentEffect, &d->transparentMorphTo, &d->bumpEffect};
    for (int32_t *field : fields) *field = truncateToInt(readValue(stream));
    return 0;
}

int deformInit(void *) { return 0; }
void deformCleanup(void *) {}
int deformPrepareFrame(void *, int, double) { return 0; }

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

const char *deformDescribe(void *instance) {
    DeformInstance *d = static_cast<DeformInstance *>(instance);
    snprintf(d->description, sizeof d->description, "Zelkor Deform Shader     ");
    return d->description;
}

int activateDeformHandler(int version, GlobalLookup global, void *local, void *) {
    HandlerTable callbacks{};
    callbacks.create = deformCreate;
    callbacks.destroy = deformDestroy;
    callbacks.copy = deformCopy;
    callbacks.load = deformLoad;
    callbacks.save = deformSave;
    callbacks.init = deformInit;
    callbacks.cleanup = deformCleanup;
    callbacks.prepareFrame = deformPrepareFrame;
    callbacks.evaluate = deformEvaluate;
    callbacks.flags = deformFlags;
    callbacks.describe = deformDescribe;
    return activateShaderHandler(version, global, local, callbacks);
}

}  // namespace zk
