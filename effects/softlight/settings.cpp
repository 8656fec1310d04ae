// Soft Light instances: the settings' description, life cycle, the Light
// Size envelope's ownership and place in the stored form, and the options
// panel.
#include <math.h>
#include <string.h>

#include "softlight.h"
#include "zk/alloc.h"
#include "zk/frame.h"
#include "zk/shader.h"
#include "zk/stream.h"

namespace zk {

namespace {

const double kEnvelopeMarker = -1.0;

// A growing byte buffer through which copy moves an envelope's own data
// from the source's envelope into a fresh one.
struct MemoryStream {
    char *data;
    int size;
    int capacity;
    int cursor;
    bool failed;
};

int memoryWrite(void *context, const char *buffer, int length) {
    MemoryStream *m = static_cast<MemoryStream *>(context);
    if (m->failed || length <= 0) return 0;
    if (length > 0x10000000 - m->size) {
        m->failed = true;
        return 0;
    }
    if (m->size + length > m->capacity) {
        int capacity = m->capacity ? m->capacity : 256;
        while (capacity < m->size + length) capacity *= 2;
        char *grown = static_cast<char *>(reallocate(m->data, static_cast<size_t>(capacity)));
        if (!grown) {
            m->failed = true;
            return 0;
        }
        m->data = grown;
        m->capacity = capacity;
    }
    memcpy(m->data + m->size, buffer, static_cast<size_t>(length));
    m->size += length;
    return length;
}

int memoryRead(void *context, char *buffer, int maxLength) {
    MemoryStream *m = static_cast<MemoryStream *>(context);
    int available = m->size - m->cursor;
    int count = maxLength < available ? maxLength : available;
    if (count <= 0) return 0;
    memcpy(buffer, m->data + m->cursor, static_cast<size_t>(count));
    m->cursor += count;
    return count;
}

// A new envelope holding the keys of `source`, or null when the service
// cannot make one or the data cannot be carried over.
EnvelopeHandle duplicateEnvelope(const EnvelopeService *service, EnvelopeHandle source) {
    if (!service || !source) return nullptr;
    const char *error = nullptr;
    EnvelopeHandle copy = service->create(&error);
    if (!copy) return nullptr;
    MemoryStream memory = {nullptr, 0, 0, 0, false};
    SaveStream out = {ZK_STREAM_BINARY, &memory, memoryWrite};
    service->save(source, &out);
    if (memory.failed) {
        release(memory.data);
        service->destroy(copy);
        return nullptr;
    }
    LoadStream in = {ZK_STREAM_BINARY, &memory, memoryRead};
    service->load(copy, &in);
    release(memory.data);
    return copy;
}

// A constant Light Size whose stored form would read back as the envelope
// marker (a size near -1, or a legacy record's -1.0) would make the next
// load take the fields behind it for envelope data.  It is stored as the
// nearest value toward zero that reads back as itself instead: the single
// just above -1 in binary, -0.999999 in text.
double constantSize(const SaveStream *stream, double size) {
    if (storedValue(stream, size) != kEnvelopeMarker) return size;
    return stream->encoding == ZK_STREAM_BINARY ? static_cast<double>(nextafterf(-1.0f, 0.0f))
                                                : -0.999999;
}

// The Light Size's place in the current form: the envelope marker and the
// envelope's own data while an envelope drives the size, else the constant.
void saveSize(const void *instance, const SaveStream *stream) {
    const SoftLightInstance *s = static_cast<const SoftLightInstance *>(instance);
    if (s->sizeEnvelope && s->envelopeService) {
        writeValue(stream, kEnvelopeMarker);
        s->envelopeService->save(s->sizeEnvelope, stream);
    } else {
        writeValue(stream, constantSize(stream, s->lightSize));
    }
}

bool loadSize(void *instance, const LoadStream *stream, double size) {
    SoftLightInstance *s = static_cast<SoftLightInstance *>(instance);
    if (size != kEnvelopeMarker) {
        s->lightSize = size;
        return true;
    }
    dropSizeEnvelope(s);
    const char *error = nullptr;
    EnvelopeHandle envelope = s->envelopeService ? s->envelopeService->create(&error) : nullptr;
    // Without an envelope to read it into, the envelope's data cannot be
    // stepped over, so the fields behind it are out of reach: the rest of
    // the record is skipped and those settings keep their values.
    if (!envelope) return false;
    s->envelopeService->load(envelope, stream);
    s->sizeEnvelope = envelope;
    s->lightSize = 0;
    return true;
}

const StoredHooks kSizeHooks = {saveSize, loadSize};

bool hasEnvelope(const void *instance) {
    return static_cast<const SoftLightInstance *>(instance)->sizeEnvelope != nullptr;
}

const ButtonHooks kEnvelopeButton = {softLightEnvelopeButton, hasEnvelope};

// The editor the envelope button opens is handed the panel's services.
void keepPanelServices(PanelServices *services, void *) { envelopeEditData.services = services; }

// The rows go in panel order; .stored() gives each setting's places in the
// current form (after version word 1; Light Size's place holds the
// envelope when it has one) and in the older one, which has another word
// in the version's place, dropped, and holds the settings it has as
// values (a row without an older place is not among them).  The
// fixtures tests/windows/fixtures/ZK_SoftLight.probe* pin the bytes.
// clang-format off
constexpr Setting kRows[] = {
    lightPopup(ZK_SETTING(SoftLightInstance, choice.lightIndex)).align(100).stored(2, 1),
    percent(ZK_SETTING(SoftLightInstance, lightLevel), "Light Level", 200, 0, 100).beside(300).stored(0).initially(1.0),
    percent(ZK_SETTING(SoftLightInstance, lightSize), "Light Size", 200, 0, 100).align(100).stored(1, 0).hooks(kSizeHooks).initially(1.0),
    button("E", kEnvelopeButton).beside(200),
    percent(ZK_SETTING(SoftLightInstance, colorLevel), "Light Color", 200, 0, 100).beside(300).stored(3),
};
// clang-format on
static_assert(isValid(kRows, sizeof kRows / sizeof kRows[0]), "Soft Light's settings");
constexpr Settings kSettings =
    describeSettings(kRows, 1, false, "Zelkor [Soft Light] Shader 1.00", keepPanelServices);
constexpr ShaderTexts kTexts = {"No memory for new Soft Light shader.",
                                "Zelkor Soft Light Shader     "};
using Shader = DescribedShader<SoftLightInstance, kSettings, kTexts>;

}  // namespace

void dropSizeEnvelope(SoftLightInstance *s) {
    if (s->sizeEnvelope && s->envelopeService) s->envelopeService->destroy(s->sizeEnvelope);
    s->sizeEnvelope = nullptr;
}

void *softLightCreate(const char **errorText) {
    SoftLightInstance *s = static_cast<SoftLightInstance *>(Shader::create(errorText));
    if (!s) return nullptr;
    s->envelopeService = static_cast<const EnvelopeService *>(lookupGlobal(ZK_GLOBAL_ENVELOPE));
    return s;
}

void softLightDestroy(void *instance) {
    SoftLightInstance *s = static_cast<SoftLightInstance *>(instance);
    if (!s) return;
    freeLightList(s->choice.lights);
    // The envelope belongs to this instance alone, so it goes with it.
    dropSizeEnvelope(s);
    release(s);
}

int softLightCopy(void *from, void *to) {
    const SoftLightInstance *src = static_cast<const SoftLightInstance *>(from);
    SoftLightInstance *dst = static_cast<SoftLightInstance *>(to);
    if (!src || !dst || src == dst) return 0;
    copySettings(kSettings, src, dst);
    // The destination gets an envelope of its own with the source's keys
    // (or none when the source has none or it cannot be duplicated), never
    // the source's handle.
    dropSizeEnvelope(dst);
    const EnvelopeService *service =
        dst->envelopeService ? dst->envelopeService : src->envelopeService;
    if (!dst->envelopeService) dst->envelopeService = service;
    dst->sizeEnvelope = duplicateEnvelope(service, src->sizeEnvelope);
    return 0;
}

constexpr HandlerTable softLightCallbacks = [] {
    HandlerTable table = Shader::table(softLightPrepareFrame, softLightEvaluate, softLightFlags);
    table.create = softLightCreate;
    table.destroy = softLightDestroy;
    table.copy = softLightCopy;
    return table;
}();

int activateSoftLightHandler(int version, GlobalLookup global, void *local, void *) {
    return activateShaderHandler(version, global, local, softLightCallbacks);
}

const Settings &softLightSettings() { return kSettings; }

int activateSoftLightInterface(int version, GlobalLookup global, void *local, void *data) {
    return Shader::panel(version, global, local, data);
}

}  // namespace zk
