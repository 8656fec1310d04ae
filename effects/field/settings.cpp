// Field instances: creation, the module-wide list, copy, the 80-byte
// stored record, the describe line and the options panel.
#include "zk/settings.h"

#include <stdio.h>
#include <string.h>

#include <type_traits>

#include "buffers.h"
#include "field.h"
#include "zk/alloc.h"
#include "zk/frame.h"

namespace zk {

FieldInstance *fieldInstances = nullptr;
const ObjectAccess *objectAccess = nullptr;
const ObjectHelp *objectHelp = nullptr;
int32_t deformInstanceCount = 0;
char fieldDescription[kDescriptionSize];

namespace {

// The brush direction, edited as typed.  It is stored in the Field's own
// 80-byte text record (fieldSave, fieldLoad), which no table says.
// clang-format off
constexpr Setting kRows[] = {
    vectorEntry(ZK_SETTING(FieldInstance, brush), " Brush").initially(0, 1, 0),
};
// clang-format on
static_assert(isValid(kRows, sizeof kRows / sizeof kRows[0]), "the Field's settings");
// createField takes the default brush (0, 1, 0) from this description and activateFieldInterface
// runs the panel from it, so a changed row reaches both.
constexpr Settings kSettings = describeSettings(kRows, 0, false, "Zelkor Field");

FieldInstance *createField(ItemId object) {
    FieldInstance *field = static_cast<FieldInstance *>(allocateZeroed(1, sizeof(FieldInstance)));
    if (!field) return nullptr;
    field->objectId = object;
    applyDefaults(kSettings, field);
    field->next = fieldInstances;
    fieldInstances = field;
    fieldChanged();
    return field;
}

// A private copy of `count` elements of `size` bytes; true also for an
// empty source.
bool duplicate(void *&out, const void *source, int32_t count, size_t size) {
    out = nullptr;
    if (!source || count <= 0) return true;
    out = allocate(static_cast<size_t>(count) * size);
    if (!out) return false;
    memcpy(out, source, static_cast<size_t>(count) * size);
    return true;
}

}  // namespace

// This form is given no object, so objectId stays 0. Neither create function writes the error
// text; a null result is the only sign of failure.
void *fieldCreateV1(const char **) { return createField(0); }

void *fieldCreateV2(const char **, ItemId object) { return createField(object); }

void fieldDestroy(void *instance) {
    FieldInstance *field = static_cast<FieldInstance *>(instance);
    if (!field) return;
    for (FieldInstance **link = &fieldInstances; *link; link = &(*link)->next) {
        if (*link == field) {
            *link = field->next;
            break;
        }
    }
    dropCapture(*field);
    release(field);
}

int fieldCopyV1(void *from, void *to) {
    const FieldInstance *source = static_cast<const FieldInstance *>(from);
    FieldInstance *target = static_cast<FieldInstance *>(to);
    if (!source || !target || source == target) return 0;
    dropCapture(*target);
    FieldInstance copy = *source;
    copy.next = target->next;
    copy.cache = nullptr;  // the destination's first analysis makes its own
    bool ok = true;
    forEachBuffer(
        [&](BufferScope scope, auto *&mine, auto *const &theirs) {
            void *block = nullptr;
            if (ok) ok = duplicate(block, theirs, capacityOf(*source, scope), sizeof *theirs);
            mine = static_cast<std::remove_reference_t<decltype(mine)>>(block);
        },
        copy, *source);
    if (!ok) {
        // Out of memory: the destination takes the settings but no capture,
        // so it counts as having no analysis until its next pass.
        dropCapture(copy);
    }
    *target = copy;
    return 0;
}

int fieldCopyV2(void *from, void *to, void *) { return fieldCopyV1(from, to); }

int fieldLoad(void *instance, const LoadStream *stream) {
    FieldInstance *field = static_cast<FieldInstance *>(instance);
    if (!field || !stream || !stream->read) return 0;
    // The host may fill all 80 bytes without a terminator; the extra byte
    // keeps the parse inside the buffer.
    char record[kFieldRecordSize + 1];
    // Zeros behind a short read end the text early, so the parse never meets indeterminate bytes.
    memset(record, 0, sizeof record);
    stream->read(stream->context, record, kFieldRecordSize);
    record[kFieldRecordSize] = '\0';
    double v[3];
    // The leading word is skipped whatever it says and is not counted, so " bv 0.5 1 0" gives 3. A
    // record with fewer numbers changes only the leading components, and an empty one gives a
    // negative count and changes nothing.
    int got = sscanf(record, "%*s %lf %lf %lf", &v[0], &v[1], &v[2]);
    if (got >= 1) field->brush.x = v[0];
    if (got >= 2) field->brush.y = v[1];
    if (got >= 3) field->brush.z = v[2];
    return 0;
}

int fieldSave(void *instance, const SaveStream *stream) {
    const FieldInstance *field = static_cast<const FieldInstance *>(instance);
    if (!field || !stream || !stream->write) return 0;
    char record[kFieldRecordSize];
    // All 80 bytes are written out, so the part behind the text has to be defined as well.
    memset(record, 0, sizeof record);
    const Vector3 &b = field->brush;
    // snprintf returns the length the full text needs, so 80 or more means it was cut. The default
    // brush takes 30 characters; three components of 1e30 would take 120.
    int length = snprintf(record, sizeof record, " bv %f %f %f", b.x, b.y, b.z);
    if (length < 0 || length >= kFieldRecordSize) {
        // Six decimals of a huge component do not fit the record; the
        // shortest exact form always does (at most 24 characters each) and
        // reads back the same doubles.
        memset(record, 0, sizeof record);
        // The worst case is 4 characters of prefix, three numbers of 24 and two spaces: 78, which
        // leaves room for the terminator.
        snprintf(record, sizeof record, " bv %.17g %.17g %.17g", b.x, b.y, b.z);
    }
    stream->write(stream->context, record, kFieldRecordSize);
    return 0;
}

unsigned int fieldFlags(void *) { return 1u; }

// The text lives in one module-wide buffer, so the next call, for whichever instance, overwrites
// it. A null instance is described with 0 points.
const char *fieldDescribe(void *instance) {
    const FieldInstance *field = static_cast<const FieldInstance *>(instance);
    snprintf(fieldDescription, sizeof fieldDescription, "Zelkor Field point=%d     ",
             field ? static_cast<int>(field->pointCount) : 0);
    return fieldDescription;
}

void fieldIdle(void *) {}

int activateFieldHandler(int version, GlobalLookup global, void *local, void *) {
    // One table serves both interface generations: the V1 create and copy sit in the nested part,
    // their V2 forms at the end. The initialisers go by position, so their order must match
    // DisplacementCallbacks.
    static const DisplacementCallbacks callbacks = {{{fieldCreateV1},
                                                     fieldDestroy,
                                                     {fieldCopyV1},
                                                     fieldLoad,
                                                     fieldSave,
                                                     fieldBeginPass,
                                                     fieldEvaluate,
                                                     fieldFlags,
                                                     fieldDescribe,
                                                     nullptr,
                                                     fieldIdle},
                                                    fieldCreateV2,
                                                    fieldCopyV2};
    return activateDisplacementHandler(version, global, local, callbacks);
}

const Settings &fieldSettings() { return kSettings; }

// The panel works on the instance passed as local and takes its title and its brush row from
// kSettings.
int activateFieldInterface(int, GlobalLookup global, void *local, void *) {
    return runSettingsPanel(kSettings, global, local);
}

}  // namespace zk
