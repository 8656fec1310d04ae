/*
 * Records and service tables shared by the host and every plug-in module.
 *
 * This header is the module boundary: the host and the modules agree on
 * these layouts and on nothing else.  It is plain C so that both sides see
 * the same records whatever language they are written in.
 *
 * Service tables are reached by name through GlobalLookup.  Their operations
 * are identified by position; positions the modules do not use are kept as
 * `reservedN` slots so that every used operation stands at its agreed place.
 *
 * Handles (item ids, mesh handles, envelopes, panels) are pointer-sized on
 * every target, so a 64-bit build never squeezes one into 32 bits.
 *
 * Where a later activation version extends a table, the comment "version N
 * adds the slots below", on a line of its own, stands above the first slot
 * it adds: an older version's table ends just above it.
 *
 * Every record and table is pinned at compile time, in C and C++, for both
 * targets: 32-bit Windows (4-byte pointers) and 64-bit Linux (8-byte
 * pointers).  Table slots are counted from 1 in pointer-sized words, as the
 * host numbers the operations; record offsets are written out per target.
 */
#ifndef ZK_HOST_H
#define ZK_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An item of the scene (light, object).  0 means "none". */
typedef uintptr_t ItemId;

/* Looks a host global up by name; null when the host does not offer it. */
typedef void *(*GlobalLookup)(const char *name, int useMode);

/* Activation of one server: 0 success, 1 unsupported version. */
typedef int (*ActivationFunc)(int version, GlobalLookup global, void *local, void *serverData);

/* ---- Module record ---------------------------------------------------- */

#define ZK_SYNC_WORD 0x04121994u
#define ZK_SYSTEM_VERSION 2u
#define ZK_MACHINE_CODE 0x300u

typedef struct ServerEntry {
    const char *className;
    const char *serverName;
    ActivationFunc activate;
} ServerEntry; /* the table ends with an all-null entry */

typedef struct ModuleRecord {
    uint32_t syncWord;
    uint32_t systemVersion;
    uint32_t machineCode;
    int (*startup)(void);
    void (*shutdown)(void);
    const ServerEntry *servers;
} ModuleRecord;

/* Server class names. */
#define ZK_CLASS_SHADER_HANDLER "ShaderHandler"
#define ZK_CLASS_SHADER_INTERFACE "ShaderInterface"
#define ZK_CLASS_DISPLACEMENT_HANDLER "DisplacementHandler"
#define ZK_CLASS_DISPLACEMENT_INTERFACE "DisplacementInterface"

/* ---- State streams ---------------------------------------------------- */

#define ZK_STREAM_BINARY 0 /* any other encoding is text */

typedef struct LoadStream {
    int encoding;
    void *context;
    /* Delivers up to maxLength bytes; returns the count delivered, 0 at the end. */
    int (*read)(void *context, char *buffer, int maxLength);
} LoadStream;

typedef struct SaveStream {
    int encoding;
    void *context;
    int (*write)(void *context, const char *buffer, int length);
} SaveStream;

/* ---- Per-sample records ----------------------------------------------- */

/*
 * One shaded sample.  The host fills it, the shaders rewrite it in place.
 * hostContext is the host's own; shaders pass it back to the callbacks
 * unchanged and never look into it.
 */
typedef struct ShadeSample {
    double objectPosition[3];
    double worldPosition[3];
    double geometricNormal[3];
    double raySource[3];
    double cosine;
    double objectTransform[9]; /* row by row */
    ItemId objectId;
    int32_t polygonIndex;

    double normal[3];
    double color[3];
    double luminosity;
    double diffuse;
    double specular;
    double mirror;
    double transparency;

    void *hostContext;
    /* Non-zero when the light reaches position; writes the direction in
     * which its light travels and its colour there. */
    int (*illuminate)(void *hostContext, ItemId light, const double position[3],
                      double direction[3], double color[3]);
    /* Distance to the first surface along direction, -1.0 when none. */
    double (*rayCast)(void *hostContext, const double position[3], const double direction[3]);
} ShadeSample;

/* One point of a displacement pass. */
typedef struct DisplaceSample {
    double objectPosition[3];   /* rest position, object space */
    double deformedPosition[3]; /* after the host's deformation */
} DisplaceSample;

/* ---- Handler tables --------------------------------------------------- */

/* Shader flag bits: which sample fields evaluate may change. */
#define ZK_SHADE_NORMAL 1u
#define ZK_SHADE_COLOR 2u
#define ZK_SHADE_LUMINOSITY 4u
#define ZK_SHADE_DIFFUSE 8u
#define ZK_SHADE_SPECULAR 16u
#define ZK_SHADE_TRANSPARENCY 64u

typedef struct HandlerTable {
    void *(*create)(const char **errorText);
    void (*destroy)(void *instance);
    int (*copy)(void *from, void *to);
    int (*load)(void *instance, const LoadStream *stream);
    int (*save)(void *instance, const SaveStream *stream);
    int (*init)(void *instance);
    void (*cleanup)(void *instance);
    int (*prepareFrame)(void *instance, int frame, double time);
    void (*evaluate)(void *instance, ShadeSample *sample);
    unsigned int (*flags)(void *instance);
    /* version 2 adds the slots below */
    const char *(*describe)(void *instance);
} HandlerTable;

typedef void *(*DisplacementCreateV1)(const char **errorText);
typedef void *(*DisplacementCreateV2)(const char **errorText, ItemId object);
typedef int (*DisplacementCopyV1)(void *from, void *to);
typedef int (*DisplacementCopyV2)(void *from, void *to, void *unused);

/* The displacement layout: no init or cleanup, so later slots move up. */
typedef struct DisplacementHandlerTable {
    union {
        DisplacementCreateV1 v1;
        DisplacementCreateV2 v2;
    } create;
    void (*destroy)(void *instance);
    union {
        DisplacementCopyV1 v1;
        DisplacementCopyV2 v2;
    } copy;
    int (*load)(void *instance, const LoadStream *stream);
    int (*save)(void *instance, const SaveStream *stream);
    int (*prepareFrame)(void *instance, ItemId object); /* begins a pass */
    void (*evaluate)(void *instance, DisplaceSample *sample);
    unsigned int (*flags)(void *instance);
    /* version 2 adds the slots below */
    const char *(*describe)(void *instance);
    void *reserved10;             /* left as the host supplied it */
    void (*idle)(void *instance); /* a no-op */
} DisplacementHandlerTable;

/* ---- Globals ---------------------------------------------------------- */

#define ZK_GLOBAL_INFO_MESSAGES "Info Messages"
#define ZK_GLOBAL_ITEM_INFO "LW Item Info"
#define ZK_GLOBAL_LIGHT_INFO "LW Light Info 2"
#define ZK_GLOBAL_SCENE_INFO "LW Scene Info"
#define ZK_GLOBAL_SCENE_INFO_2 "LW Scene Info 2"
#define ZK_GLOBAL_OBJECT_INFO "LW Object Info"
#define ZK_GLOBAL_OBJECT_ACCESS "LWObjectAccess"
#define ZK_GLOBAL_OBJECT_HELP "LWObjectHelp"
#define ZK_GLOBAL_ENVELOPE "EnvelopeHandler"
#define ZK_GLOBAL_PANEL_SERVICES "LWPanelServices"

typedef void (*ReservedOp)(void);

typedef struct InfoMessages {
    void (*infoMessage)(const char *firstLine, const char *secondLine);
} InfoMessages;

#define ZK_ITEM_OBJECT 0
#define ZK_ITEM_LIGHT 1

#define ZK_PARAM_FORWARD 4  /* forward direction, world space */
#define ZK_PARAM_POSITION 8 /* world position */

typedef struct ItemInfo {
    ItemId (*first)(int itemType, ItemId parent);
    ItemId (*next)(ItemId item);
    ReservedOp reserved3, reserved4, reserved5, reserved6, reserved7, reserved8;
    const char *(*name)(ItemId item);
    void (*param)(ItemId item, int code, double time, double out[3]);
} ItemInfo;

#define ZK_LIGHT_DISTANT 0
#define ZK_LIGHT_POINT 1
#define ZK_LIGHT_SPOT 2

typedef struct LightInfo {
    ReservedOp reserved1;
    int (*type)(ItemId light);
    void (*color)(ItemId light, double time, double out[3]);
    ReservedOp reserved4, reserved5;
    int (*flags)(ItemId light);
} LightInfo;

/* Light flag bit: the host's own diffuse shading takes no share of this light. */
#define ZK_LIGHT_FLAG_NO_DIFFUSE 2

/* Only its presence matters to the modules. */
typedef struct SceneInfo {
    const char *name;
    const char *fileName;
    int32_t frame;
    double time;
} SceneInfo;

/* The render-option word is the sixth 32-bit word on every target. */
typedef struct SceneInfo2 {
    int32_t firstFrame;
    int32_t lastFrame;
    int32_t frameStep;
    int32_t frame;
    int32_t framesPerSecond;
    uint32_t renderOptions; /* low three bits: ray-tracing switches */
    double time;
} SceneInfo2;

typedef void *MeshHandle; /* 0 when the object has no mesh */

typedef struct PolygonRecord {
    const uint16_t *points;
    int16_t pointCount;
} PolygonRecord;

typedef struct ObjectInfo {
    void *(*meshSource)(ItemId object); /* handed unread to ObjectAccess.mesh */
    int (*pointCount)(ItemId object);
    int (*polygonCount)(ItemId object);
} ObjectInfo;

typedef struct ObjectAccess {
    MeshHandle (*mesh)(void *meshSource);
    ReservedOp reserved2;
    int (*pointCount)(MeshHandle mesh);
    int (*polygonCount)(MeshHandle mesh);
    ReservedOp reserved5, reserved6;
    const PolygonRecord *(*polygon)(MeshHandle mesh, int index);
} ObjectAccess;

typedef struct ObjectHelp {
    void (*polygonNormal)(const ObjectAccess *access, MeshHandle mesh,
                          const PolygonRecord *polygon, float normal[3]);
} ObjectHelp;

typedef void *EnvelopeHandle;

typedef struct EnvelopeService {
    ReservedOp reserved1;
    EnvelopeHandle (*create)(const char **errorText);
    void (*destroy)(EnvelopeHandle envelope);
    ReservedOp reserved4, reserved5, reserved6;
    void (*evaluate)(EnvelopeHandle envelope, double time, double *value);
    int (*edit)(EnvelopeHandle envelope, void *editData); /* -1: removed */
    void (*load)(EnvelopeHandle envelope, const LoadStream *stream);
    void (*save)(EnvelopeHandle envelope, const SaveStream *stream);
} EnvelopeService;

/* ---- Layout checks ---------------------------------------------------- */

#ifdef __cplusplus
#define ZK_LAYOUT_CHECK(condition, what) static_assert(condition, what)
#else
#define ZK_LAYOUT_CHECK(condition, what) _Static_assert(condition, what)
#endif
/* A size or offset on 32-bit Windows, then on 64-bit Linux. */
#define ZK_ON_TARGET(win32, linux64) (sizeof(void *) == 4 ? (size_t)(win32) : (size_t)(linux64))
/* Operation n of a table, counted from 1, one pointer-sized word each. */
#define ZK_SLOT(n) ((size_t)((n)-1) * sizeof(void *))
#define ZK_CHECK_SIZE(type, win32, linux64) \
    ZK_LAYOUT_CHECK(sizeof(type) == ZK_ON_TARGET(win32, linux64), "size of " #type)
#define ZK_CHECK_OFFSET(type, member, win32, linux64)                       \
    ZK_LAYOUT_CHECK(offsetof(type, member) == ZK_ON_TARGET(win32, linux64), \
                    "offset of " #type "." #member)
#define ZK_CHECK_SLOT(type, member, n) \
    ZK_LAYOUT_CHECK(offsetof(type, member) == ZK_SLOT(n), #type "." #member " is operation " #n)
#define ZK_CHECK_SLOTS(type, n) \
    ZK_LAYOUT_CHECK(sizeof(type) == ZK_SLOT((n) + 1), #type " has " #n " operations")

ZK_LAYOUT_CHECK(sizeof(void *) == 4 || sizeof(void *) == 8,
                "the boundary is laid out for 4- and 8-byte pointers only");
ZK_LAYOUT_CHECK(sizeof(ItemId) == sizeof(void *), "item ids are pointer-sized");

/* Six 32-bit words on 32-bit Windows. */
ZK_CHECK_SIZE(ModuleRecord, 24, 40);
ZK_CHECK_OFFSET(ModuleRecord, syncWord, 0, 0);
ZK_CHECK_OFFSET(ModuleRecord, systemVersion, 4, 4);
ZK_CHECK_OFFSET(ModuleRecord, machineCode, 8, 8);
ZK_CHECK_OFFSET(ModuleRecord, startup, 12, 16);
ZK_CHECK_OFFSET(ModuleRecord, shutdown, 16, 24);
ZK_CHECK_OFFSET(ModuleRecord, servers, 20, 32);

ZK_CHECK_SLOTS(ServerEntry, 3);
ZK_CHECK_SLOT(ServerEntry, className, 1);
ZK_CHECK_SLOT(ServerEntry, serverName, 2);
ZK_CHECK_SLOT(ServerEntry, activate, 3);

ZK_CHECK_SIZE(LoadStream, 12, 24);
ZK_CHECK_OFFSET(LoadStream, encoding, 0, 0);
ZK_CHECK_OFFSET(LoadStream, context, 4, 8);
ZK_CHECK_OFFSET(LoadStream, read, 8, 16);
ZK_CHECK_SIZE(SaveStream, 12, 24);
ZK_CHECK_OFFSET(SaveStream, encoding, 0, 0);
ZK_CHECK_OFFSET(SaveStream, context, 4, 8);
ZK_CHECK_OFFSET(SaveStream, write, 8, 16);

/* Doubles stand at multiples of 8 on both targets. */
ZK_CHECK_SIZE(ShadeSample, 288, 304);
ZK_CHECK_OFFSET(ShadeSample, objectPosition, 0, 0);
ZK_CHECK_OFFSET(ShadeSample, worldPosition, 24, 24);
ZK_CHECK_OFFSET(ShadeSample, geometricNormal, 48, 48);
ZK_CHECK_OFFSET(ShadeSample, raySource, 72, 72);
ZK_CHECK_OFFSET(ShadeSample, cosine, 96, 96);
ZK_CHECK_OFFSET(ShadeSample, objectTransform, 104, 104);
ZK_CHECK_OFFSET(ShadeSample, objectId, 176, 176);
ZK_CHECK_OFFSET(ShadeSample, polygonIndex, 180, 184);
ZK_CHECK_OFFSET(ShadeSample, normal, 184, 192);
ZK_CHECK_OFFSET(ShadeSample, color, 208, 216);
ZK_CHECK_OFFSET(ShadeSample, luminosity, 232, 240);
ZK_CHECK_OFFSET(ShadeSample, diffuse, 240, 248);
ZK_CHECK_OFFSET(ShadeSample, specular, 248, 256);
ZK_CHECK_OFFSET(ShadeSample, mirror, 256, 264);
ZK_CHECK_OFFSET(ShadeSample, transparency, 264, 272);
ZK_CHECK_OFFSET(ShadeSample, hostContext, 272, 280);
ZK_CHECK_OFFSET(ShadeSample, illuminate, 276, 288);
ZK_CHECK_OFFSET(ShadeSample, rayCast, 280, 296);

ZK_CHECK_SIZE(DisplaceSample, 48, 48);
ZK_CHECK_OFFSET(DisplaceSample, objectPosition, 0, 0);
ZK_CHECK_OFFSET(DisplaceSample, deformedPosition, 24, 24);

ZK_CHECK_SLOTS(HandlerTable, 11);
ZK_CHECK_SLOT(HandlerTable, create, 1);
ZK_CHECK_SLOT(HandlerTable, destroy, 2);
ZK_CHECK_SLOT(HandlerTable, copy, 3);
ZK_CHECK_SLOT(HandlerTable, load, 4);
ZK_CHECK_SLOT(HandlerTable, save, 5);
ZK_CHECK_SLOT(HandlerTable, init, 6);
ZK_CHECK_SLOT(HandlerTable, cleanup, 7);
ZK_CHECK_SLOT(HandlerTable, prepareFrame, 8);
ZK_CHECK_SLOT(HandlerTable, evaluate, 9);
ZK_CHECK_SLOT(HandlerTable, flags, 10);
ZK_CHECK_SLOT(HandlerTable, describe, 11);

ZK_CHECK_SLOTS(DisplacementHandlerTable, 11);
ZK_CHECK_SLOT(DisplacementHandlerTable, create, 1);
ZK_CHECK_SLOT(DisplacementHandlerTable, destroy, 2);
ZK_CHECK_SLOT(DisplacementHandlerTable, copy, 3);
ZK_CHECK_SLOT(DisplacementHandlerTable, load, 4);
ZK_CHECK_SLOT(DisplacementHandlerTable, save, 5);
ZK_CHECK_SLOT(DisplacementHandlerTable, prepareFrame, 6);
ZK_CHECK_SLOT(DisplacementHandlerTable, evaluate, 7);
ZK_CHECK_SLOT(DisplacementHandlerTable, flags, 8);
ZK_CHECK_SLOT(DisplacementHandlerTable, describe, 9);
ZK_CHECK_SLOT(DisplacementHandlerTable, reserved10, 10);
ZK_CHECK_SLOT(DisplacementHandlerTable, idle, 11);

ZK_CHECK_SLOTS(InfoMessages, 1);
ZK_CHECK_SLOT(InfoMessages, infoMessage, 1);

ZK_CHECK_SLOTS(ItemInfo, 10);
ZK_CHECK_SLOT(ItemInfo, first, 1);
ZK_CHECK_SLOT(ItemInfo, next, 2);
ZK_CHECK_SLOT(ItemInfo, reserved3, 3);
ZK_CHECK_SLOT(ItemInfo, reserved4, 4);
ZK_CHECK_SLOT(ItemInfo, reserved5, 5);
ZK_CHECK_SLOT(ItemInfo, reserved6, 6);
ZK_CHECK_SLOT(ItemInfo, reserved7, 7);
ZK_CHECK_SLOT(ItemInfo, reserved8, 8);
ZK_CHECK_SLOT(ItemInfo, name, 9);
ZK_CHECK_SLOT(ItemInfo, param, 10);

ZK_CHECK_SLOTS(LightInfo, 6);
ZK_CHECK_SLOT(LightInfo, reserved1, 1);
ZK_CHECK_SLOT(LightInfo, type, 2);
ZK_CHECK_SLOT(LightInfo, color, 3);
ZK_CHECK_SLOT(LightInfo, reserved4, 4);
ZK_CHECK_SLOT(LightInfo, reserved5, 5);
ZK_CHECK_SLOT(LightInfo, flags, 6);

ZK_CHECK_SIZE(SceneInfo, 24, 32);
ZK_CHECK_OFFSET(SceneInfo, name, 0, 0);
ZK_CHECK_OFFSET(SceneInfo, fileName, 4, 8);
ZK_CHECK_OFFSET(SceneInfo, frame, 8, 16);
ZK_CHECK_OFFSET(SceneInfo, time, 16, 24);

/* The render-option word is the sixth 32-bit word on both targets. */
ZK_CHECK_SIZE(SceneInfo2, 32, 32);
ZK_CHECK_OFFSET(SceneInfo2, firstFrame, 0, 0);
ZK_CHECK_OFFSET(SceneInfo2, lastFrame, 4, 4);
ZK_CHECK_OFFSET(SceneInfo2, frameStep, 8, 8);
ZK_CHECK_OFFSET(SceneInfo2, frame, 12, 12);
ZK_CHECK_OFFSET(SceneInfo2, framesPerSecond, 16, 16);
ZK_CHECK_OFFSET(SceneInfo2, renderOptions, 20, 20);
ZK_CHECK_OFFSET(SceneInfo2, time, 24, 24);

ZK_CHECK_SIZE(PolygonRecord, 8, 16);
ZK_CHECK_OFFSET(PolygonRecord, points, 0, 0);
ZK_CHECK_OFFSET(PolygonRecord, pointCount, 4, 8);

ZK_CHECK_SLOTS(ObjectInfo, 3);
ZK_CHECK_SLOT(ObjectInfo, meshSource, 1);
ZK_CHECK_SLOT(ObjectInfo, pointCount, 2);
ZK_CHECK_SLOT(ObjectInfo, polygonCount, 3);

ZK_CHECK_SLOTS(ObjectAccess, 7);
ZK_CHECK_SLOT(ObjectAccess, mesh, 1);
ZK_CHECK_SLOT(ObjectAccess, reserved2, 2);
ZK_CHECK_SLOT(ObjectAccess, pointCount, 3);
ZK_CHECK_SLOT(ObjectAccess, polygonCount, 4);
ZK_CHECK_SLOT(ObjectAccess, reserved5, 5);
ZK_CHECK_SLOT(ObjectAccess, reserved6, 6);
ZK_CHECK_SLOT(ObjectAccess, polygon, 7);

ZK_CHECK_SLOTS(ObjectHelp, 1);
ZK_CHECK_SLOT(ObjectHelp, polygonNormal, 1);

ZK_CHECK_SLOTS(EnvelopeService, 10);
ZK_CHECK_SLOT(EnvelopeService, reserved1, 1);
ZK_CHECK_SLOT(EnvelopeService, create, 2);
ZK_CHECK_SLOT(EnvelopeService, destroy, 3);
ZK_CHECK_SLOT(EnvelopeService, reserved4, 4);
ZK_CHECK_SLOT(EnvelopeService, reserved5, 5);
ZK_CHECK_SLOT(EnvelopeService, reserved6, 6);
ZK_CHECK_SLOT(EnvelopeService, evaluate, 7);
ZK_CHECK_SLOT(EnvelopeService, edit, 8);
ZK_CHECK_SLOT(EnvelopeService, load, 9);
ZK_CHECK_SLOT(EnvelopeService, save, 10);

#ifdef __cplusplus
}
#endif

#endif
