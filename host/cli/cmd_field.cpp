// zkhost field SCENE.json --object NAME: the scene's life cycle and one
// frame (so the object's displacement pass runs), then the Field
// instance's analysis as the ORVEL and Deform shaders will read it.
//
// The analysis is read from the instance record the module's create
// returned, through the FieldInstance layout alone (fieldrecord.h; read
// only, no module code is linked): the module's boundary carries no
// analysis.  Only the "ZK_field" server's instances are read that way.
#include "command.h"
#include "fieldrecord.h"
#include "zkhost/error.h"
#include "zkhost/io.h"
#include "zkhost/names.h"
#include "zkhost/session.h"

namespace zkhost::cli {
namespace {

Json vector3(const zk::Vector3 &v) { return Json::array({v.x, v.y, v.z}); }

Json analysis(const zk::FieldInstance &field) {
    Json out;
    out["pointCount"] = field.pointCount;
    out["polygonCount"] = field.polygonCount;
    // Before a completed analysis (or after the buffers could not be made)
    // the shaders treat the object as having none; say so instead of
    // showing stale or missing buffers.
    out["analysed"] = field.meshHandle != nullptr;
    Json points = Json::array();
    if (field.meshHandle) {
        int count = field.pointCount < field.pointCapacity ? field.pointCount : field.pointCapacity;
        for (int k = 0; k < count; ++k) {
            points.push_back({{"pointStretch", field.pointStretch[k]},
                              {"pointBrush", vector3(field.pointBrush[k])},
                              {"pointNormal", vector3(field.pointNormal[k])},
                              {"pointPolygonCount", field.pointPolygonCount[k]}});
        }
    }
    out["points"] = points;
    return out;
}

CommandRun setup(CLI::App &command, const Common &common) {
    auto scene = std::make_shared<std::string>();
    auto objectName = std::make_shared<std::string>();
    command.add_option("SCENE", *scene, "scene file (JSON; - for standard input)")->required();
    command.add_option("--object", *objectName, "object carrying the Field displacement")
        ->required();
    return [&common, scene, objectName] {
        Host host(loadScene(*scene));
        common.prepare(host);
        const Object *object = host.scene().object(*objectName);
        if (!object)
            throw Error(inputName(*scene) + ": no object named \"" + *objectName + "\"" +
                        didYouMean(*objectName, namesOf(host.scene().objects)));
        if (!object->displacement || object->displacement->server != "ZK_field")
            throw Error(inputName(*scene) + ": object \"" + *objectName +
                        "\" carries no \"ZK_field\" displacement");
        ModuleSet modules(common.modulesDir());
        SceneSession session(host, modules);
        session.start();
        session.frame();
        SceneSession::ObjectInstances *instances = session.find(*object);
        if (!instances || !instances->displacement || !instances->displacement->instance())
            throw Error(inputName(*scene) + ": object \"" + *objectName +
                        "\" has no Field instance");
        const auto *field =
            static_cast<const zk::FieldInstance *>(instances->displacement->instance());
        Json out = analysis(*field);
        // The Field works out point normals only for Deform shaders: without
        // one, the zeros are no finding about the mesh.
        bool deform = false;
        for (const Object &o : host.scene().objects)
            for (const auto &shader : o.shaders) deform = deform || shader.server == "ZK_deform";
        if (!deform)
            out["note"] =
                "pointNormal is [0, 0, 0]: the Field computes point normals only while "
                "a \"ZK_deform\" shader exists, and this scene has none";
        printJson(out);
        return 0;
    };
}

}  // namespace

ZKHOST_COMMAND("field", "print the Field displacement's analysis of one object", setup);

}  // namespace zkhost::cli
