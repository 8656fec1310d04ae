// Soft Light instance record: defaults, life cycle, stored form and the
// Light Size envelope's ownership.
#include <math.h>
#include <string.h>

#include "softlight.h"
#include "zk/alloc.h"
#include "zk/frame.h"
#include "zk/instance.h"
#include "zk/stream.h"

namespace zk {

namespace {

const int32_t kVersion = 1;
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

}  // namespace

void dropSizeEnvelope(SoftLightInstance *s) {
    if (s->sizeEnvelope && s->envelopeService) s->envelopeService->destroy(s->sizeEnvelope);
    s->sizeEnvelope = nullptr;
}

void *softLightCreate(const char **errorText) {
    SoftLightInstance *s =
        createInstance<SoftLightInstance>(errorText, "No memory for new Soft Light shader.");
    if (!s) return nullptr;
    s->lightLevel = 1.0;
    s->lightSize = 1.0;
    s->colorLevel = 0.0;
    s->envelopeService = static_cast<const EnvelopeService *>(lookupGlobal(ZK_GLOBAL_ENVELOPE));
    s->sizeEnvelope = nullptr;
    s->lightIndex = 0;
    s->lightId = 0;
    return s;
}

void softLightDestroy(void *instance) {
    SoftLightInstance *s = static_cast<SoftLightInstance *>(instance);
    if (!s) return;
    freeLightList(s->lights);
    // The envelope belongs to this instance alone, so it goes with it.
    dropSizeEnvelope(s);
    release(s);
}

int softLightCopy(void *from, void *to) {
    const SoftLightInstance *src = static_cast<const SoftLightInstance *>(from);
    SoftLightInstance *dst = static_cast<SoftLightInstance *>(to);
    if (!src || !dst || src == dst) return 0;
    dst->lightIndex = src->lightIndex;
    dst->lightLevel = src->lightLevel;
    dst->lightSize = src->lightSize;
    dst->colorLevel = src->colorLevel;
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

int softLightSave(void *instance, const SaveStream *stream) {
    const SoftLightInstance *s = static_cast<const SoftLightInstance *>(instance);
    writeInt(stream, kVersion);
    writeValue(stream, s->lightLevel);
    if (s->sizeEnvelope && s->envelopeService) {
        writeValue(stream, kEnvelopeMarker);
        s->envelopeService->save(s->sizeEnvelope, stream);
    } else {
        writeValue(stream, constantSize(stream, s->lightSize));
    }
    writeInt(stream, s->lightIndex);
    writeValue(stream, s->colorLevel);
    return 0;
}

int softLightLoad(void *instance, const LoadStream *stream) {
    SoftLightInstance *s = static_cast<SoftLightInstance *>(instance);
    if (readInt(stream) != kVersion) {
        // Older records: the word just read is dropped.
        s->lightSize = readValue(stream);
        s->lightIndex = truncateToInt(readValue(stream));
        return 0;
    }
    s->lightLevel = readValue(stream);
    double size = readValue(stream);
    if (size == kEnvelopeMarker) {
        dropSizeEnvelope(s);
        const char *error = nullptr;
        EnvelopeHandle envelope = s->envelopeService ? s->envelopeService->create(&error) : nullptr;
        // Without an envelope to read it into, the envelope's data cannot be
        // stepped over, so the fields behind it are out of reach: the rest
        // of the record is skipped and those settings keep their values.
        if (!envelope) return 0;
        s->envelopeService->load(envelope, stream);
        s->sizeEnvelope = envelope;
        s->lightSize = 0;
    } else {
        s->lightSize = size;
    }
    s->lightIndex = readInt(stream);
    s->colorLevel = readValue(stream);
    return 0;
}

int softLightInit(void *instance) {
    initLightList(instance);
    return 0;
}

void softLightCleanup(void *) {}

const char *softLightDescribe(void *instance) {
    return describeInto(static_cast<SoftLightInstance *>(instance)->description,
                        "Zelkor Soft Light Shader     ");
}

int activateSoftLightHandler(int version, GlobalLookup global, void *local, void *) {
    HandlerTable callbacks;
    memset(&callbacks, 0, sizeof callbacks);
    callbacks.create = softLightCreate;
    callbacks.destroy = softLightDestroy;
    callbacks.copy = softLightCopy;
    callbacks.load = softLightLoad;
    callbacks.save = softLightSave;
    callbacks.init = softLightInit;
    callbacks.cleanup = softLightCleanup;
    callbacks.prepareFrame = softLightPrepareFrame;
    callbacks.evaluate = softLightEvaluate;
    callbacks.flags = softLightFlags;
    callbacks.describe = softLightDescribe;
    return activateShaderHandler(version, global, local, callbacks);
}

}  // namespace zk
