// The life cycle a shader's settings description gives it.  A shader whose
// record starts with its LightChoice and holds `char description[]`, and
// whose stored state is all in its description, takes every callback but
// prepareFrame, evaluate and flags from here; an effect with work of its own
// in a slot (an envelope, an instance count) writes that one callback and
// names the rest from here.
#ifndef ZK_SHADER_H
#define ZK_SHADER_H

#include "zk/host.h"
#include "zk/instance.h"
#include "zk/settings.h"

namespace zk {

// What a shader's instances say of themselves.
struct ShaderTexts {
    const char *noMemory;  // create's failure text
    const char *describe;  // what describe shows
};

template <typename Record, const Settings &S, const ShaderTexts &T>
struct DescribedShader {
    static void *create(const char **errorText) {
        Record *record = createInstance<Record>(errorText, T.noMemory);
        if (record != nullptr) applyDefaults(S, record);
        return record;
    }
    static void destroy(void *instance) { destroyLightInstance(instance); }
    // The destination keeps its own light snapshot; init or prepareFrame
    // builds it.
    static int copy(void *from, void *to) {
        copySettings(S, from, to);
        return 0;
    }
    static int load(void *instance, const LoadStream *stream) {
        loadSettings(S, instance, stream);
        return 0;
    }
    static int save(void *instance, const SaveStream *stream) {
        saveSettings(S, instance, stream);
        return 0;
    }
    static int init(void *instance) {
        initLightList(instance);
        return 0;
    }
    static void cleanup(void *) {}
    static const char *describe(void *instance) {
        return describeInto(static_cast<Record *>(instance)->description, T.describe);
    }
    // The interface server's activation: the options panel.
    static int panel(int, GlobalLookup global, void *local, void *) {
        return runSettingsPanel(S, global, local);
    }
    // The handler table with the effect's own per-frame work, evaluation
    // and flags.
    static constexpr HandlerTable table(int (*prepareFrame)(void *, int, double),
                                        void (*evaluate)(void *, ShadeSample *),
                                        unsigned int (*flags)(void *)) {
        return HandlerTable{create,  destroy,      copy,     load,  save,    init,
                            cleanup, prepareFrame, evaluate, flags, describe};
    }
};

}  // namespace zk

#endif
