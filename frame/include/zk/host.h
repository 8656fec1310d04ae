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
    const char *(*describe)(void *instance); /* version 2 only */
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
    const char *(*describe)(void *instance); /* version 2 only */
    void *reserved10;                        /* left as the host supplied it */
    void (*idle)(void *instance);            /* version 2 fills it with a no-op */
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

#ifdef __cplusplus
}
#endif

#endif
