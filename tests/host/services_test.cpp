// Object and envelope services as modules call them.
#include <gtest/gtest.h>
#include <math.h>

#include "zkhost/error.h"
#include "zkhost/host.h"

using namespace zkhost;

namespace {

// The lookup gives an untyped pointer, so T must be the type that belongs to the name; a wrong
// pairing compiles and is not noticed here. Tests make their Host before calling this.
template <typename T>
T *global(const char *name) {
    return static_cast<T *>(Host::lookup()(name, 0));
}

// Object 50 has one polygon for each kind of normal: a quad, a triangle wound the other way and
// one without area. Its deformed points differ from the rest points, so using the wrong list
// shows. Object 51 has no points.
Scene meshes() {
    return parseScene(parseJson(R"({"objects": [
        {"name": "Quad", "id": 50, "points": [[0,0,0],[2,0,0],[2,3,0],[0,3,0]],
         "deformed": [[0,0,0],[9,0,0],[9,9,0],[0,9,0]], "polygons": [[0,1,2,3], [3,2,1], [0,0,0]]},
        {"name": "Empty", "id": 51}]})",
                                "t"),
                      "t");
}

TEST(ObjectServices, CountsRecordsAndSixteenBitIndices) {
    Host host(meshes());
    auto *info = global<ObjectInfo>("LW Object Info");
    auto *access = global<ObjectAccess>("LWObjectAccess");
    ASSERT_NE(info, nullptr);
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(info->pointCount(50), 4);
    EXPECT_EQ(info->polygonCount(50), 3);
    // An id that the scene does not have counts as an object without points.
    EXPECT_EQ(info->pointCount(999), 0);
    // A module gets at a mesh in two steps: the id gives a source, and the source gives the handle
    // that the other calls take.
    MeshHandle mesh = access->mesh(info->meshSource(50));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(access->pointCount(mesh), 4);
    EXPECT_EQ(access->polygonCount(mesh), 3);
    const PolygonRecord *second = access->polygon(mesh, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->pointCount, 3);
    EXPECT_EQ(second->points[0], 3u);
    EXPECT_EQ(second->points[2], 1u);
    // Polygons 0 to 2 exist, so 3 is the first index past the end.
    EXPECT_EQ(access->polygon(mesh, 3), nullptr);
    EXPECT_EQ(access->polygon(mesh, -1), nullptr);
    // Handles the host never gave out answer as no mesh.
    int junk = 0;
    // The address of an int has no mesh behind it, so the host must recognise its handles by
    // address and not by reading what they point to.
    EXPECT_EQ(access->mesh(&junk), nullptr);
    EXPECT_EQ(access->pointCount(&junk), 0);
    EXPECT_EQ(access->mesh(nullptr), nullptr);
    // The handle stays the same from call to call.
    EXPECT_EQ(access->mesh(info->meshSource(50)), mesh);
}

// The handle asked about last must not outlive its mesh.
TEST(ObjectServices, ForgottenMeshesAnswerAsNoMesh) {
    Host host(meshes());
    auto *info = global<ObjectInfo>("LW Object Info");
    auto *access = global<ObjectAccess>("LWObjectAccess");
    auto *help = global<ObjectHelp>("LWObjectHelp");
    MeshHandle mesh = access->mesh(info->meshSource(50));
    // This call makes the handle the one asked about last, just before reset() drops its mesh. An
    // answer remembered from here would wrongly come back below.
    ASSERT_NE(access->polygon(mesh, 0), nullptr);
    host.objects().reset();
    EXPECT_EQ(access->polygonCount(mesh), 0);
    EXPECT_EQ(access->polygon(mesh, 0), nullptr);

    // Reset drops what was built but not the scene, so asking again builds the mesh anew.
    mesh = access->mesh(info->meshSource(50));
    const PolygonRecord *first = access->polygon(mesh, 0);
    ASSERT_NE(first, nullptr);
    // A pointer into the records that is not one of them gets no normal.
    float n[3] = {5, 5, 5};
    // One byte past a record's start lies inside the records without being one of them. Checking
    // only that the address falls in their range would let it through. The 5s in the array show
    // that zero is really written.
    help->polygonNormal(
        access, mesh,
        reinterpret_cast<const PolygonRecord *>(reinterpret_cast<const char *>(first) + 1), n);
    EXPECT_EQ(n[2], 0.0f);
}

TEST(ObjectServices, PolygonNormalFromRestPointsInSinglePrecision) {
    Host host(meshes());
    auto *info = global<ObjectInfo>("LW Object Info");
    auto *access = global<ObjectAccess>("LWObjectAccess");
    auto *help = global<ObjectHelp>("LWObjectHelp");
    MeshHandle mesh = access->mesh(info->meshSource(50));
    float n[3];
    help->polygonNormal(access, mesh, access->polygon(mesh, 0), n);
    EXPECT_EQ(n[0], 0.0f);
    EXPECT_EQ(n[2],
              1.0f);  // (P2 - P1) x (Pm - P1) = (2,0,0) x (0,3,0); the deformed points play no part
    // The points are (0,3,0), (2,3,0) and (2,0,0), so the product is (2,0,0) x (2,-3,0) =
    // (0,0,-6).
    help->polygonNormal(access, mesh, access->polygon(mesh, 1), n);
    EXPECT_EQ(n[2], -1.0f);  // reversed winding
    // The three corners are one point, so the product has length 0, and dividing by it would give
    // NaN.
    help->polygonNormal(access, mesh, access->polygon(mesh, 2), n);
    EXPECT_EQ(n[0], 0.0f);  // zero area: no direction
    EXPECT_EQ(n[2], 0.0f);
    // The copy holds the same values at another address and is refused: a record counts by where
    // it lies, not by what it says.
    PolygonRecord foreign = *access->polygon(mesh, 0);
    // The call before left 0 here, so without this value the next check would pass even if nothing
    // were written.
    n[2] = 5;
    help->polygonNormal(access, mesh, &foreign, n);
    EXPECT_EQ(n[2], 0.0f);

    // A slanted triangle: the double result rounded once to float.
    Host slanted(parseScene(parseJson(R"({"objects": [{"name": "S", "id": 60,
        "points": [[0,0,0],[1,0,0],[0,1,3]], "polygons": [[0,1,2]]}]})",
                                      "t"),
                            "t"));
    // The service pointers came from the first host, yet they now answer for the host made last,
    // which has object 60.
    mesh = access->mesh(info->meshSource(60));
    // The product is (1,0,0) x (0,1,3) = (0,-3,1), whose length is the square root of 10.
    help->polygonNormal(access, mesh, access->polygon(mesh, 0), n);
    double length = sqrt(10.0);
    EXPECT_EQ(n[1], static_cast<float>(-3 / length));
    EXPECT_EQ(n[2], static_cast<float>(1 / length));
}

TEST(ObjectServices, ObjectsBeyondSixteenBitIndicesHaveNoMesh) {
    Scene scene;
    Object big;
    // The object is built without the scene reader, so its id has to be set by hand.
    big.name = "Big";
    big.id = 70;
    big.points.assign(65537, Vec3{0, 0, 0});
    // 65535 is the highest 16-bit index. Cut to 16 bits, 65536 would become 0 and name the wrong
    // point.
    big.polygons = {{0, 1, 65536}};
    scene.objects.push_back(big);
    Host host(std::move(scene));
    auto *info = global<ObjectInfo>("LW Object Info");
    auto *access = global<ObjectAccess>("LWObjectAccess");
    // The count is not bound by 16 bits and stays right, although the object gets no mesh.
    EXPECT_EQ(info->pointCount(70), 65537);
    EXPECT_EQ(access->mesh(info->meshSource(70)), nullptr);
    EXPECT_EQ(access->mesh(info->meshSource(12345)), nullptr);
}

TEST(ObjectServices, RebuildKeepsHeldHandlesAndResetDropsThem) {
    Host host(meshes());
    auto *info = global<ObjectInfo>("LW Object Info");
    auto *access = global<ObjectAccess>("LWObjectAccess");
    MeshHandle held = access->mesh(info->meshSource(50));
    ASSERT_NE(held, nullptr);
    // The mesh is edited while a module holds its handle.
    host.scene().objects[0].polygons = {{3, 1, 0}};
    // A change to the scene reaches the records only through rebuild(). It refills the mesh behind
    // the same handle, so the count goes from 3 to 1 without the module asking for a new one.
    host.objects().rebuild(50);
    ASSERT_EQ(access->polygonCount(held), 1);
    const PolygonRecord *edited = access->polygon(held, 0);
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(edited->points[0], 3);
    host.objects().rebuild(51);  // nothing built for it yet: nothing to do
    // After reset the old handle answers like no mesh.
    host.objects().reset();
    EXPECT_EQ(access->polygonCount(held), 0);
    EXPECT_EQ(access->polygon(held, 0), nullptr);
}

TEST(Envelopes, LinearBetweenKeysConstantOutside) {
    // Halfway between (0, 1) and (2, 3) the value is 2, and halfway between (2, 3) and (4, -1) it
    // is 1. Outside the keys the nearest end holds.
    EnvelopeKeys keys = {{0, 1}, {2, 3}, {4, -1}};
    struct Case {
        double time, value;
    } cases[] = {{-5, 1}, {0, 1}, {1, 2}, {2, 3}, {3, 1}, {4, -1}, {9, -1}};
    for (const Case &c : cases) EXPECT_DOUBLE_EQ(evaluateKeys(keys, c.time), c.value) << c.time;
    EXPECT_EQ(evaluateKeys({}, 1), 0);
    EXPECT_EQ(evaluateKeys({{1, 7}}, -1), 7);
    EXPECT_EQ(evaluateKeys({{1, 7}, {1, 9}}, 1), 7);  // a step: the earlier key holds at its time
}

TEST(Envelopes, EditFollowsTheScriptedEditor) {
    Host host;
    auto *service = global<EnvelopeService>("EnvelopeHandler");
    ASSERT_NE(service, nullptr);
    const char *error = nullptr;
    EnvelopeHandle envelope = service->create(&error);
    ASSERT_NE(envelope, nullptr);
    EXPECT_EQ(service->edit(envelope, nullptr), 1);  // no script: kept as it is
    host.envelopes().script({parseEnvelopeAnswer("2:4,0:0"), parseEnvelopeAnswer("remove")});
    // -1 reports the wish to remove and destroys nothing: the same handle is edited and evaluated
    // again below. Destroying the envelope is left to the caller.
    EXPECT_EQ(service->edit(envelope, nullptr), -1);  // the second answer: remove
    host.envelopes().script({parseEnvelopeAnswer("2:4,0:0")});
    EXPECT_NE(service->edit(envelope, nullptr), -1);
    double value = 0;
    service->evaluate(envelope, 1.0, &value);
    // With keys at 0 and 2 holding 0 and 4, time 1 lies halfway and gives 2.
    EXPECT_EQ(value, 2);  // keys were sorted by time
    service->destroy(envelope);
    EXPECT_EQ(host.envelopes().live(), 0);
    service->destroy(envelope);  // twice: ignored
    int junk;
    // The variable still holds 2 from above, so the 0 checked next was written for the unknown
    // handle.
    service->evaluate(&junk, 0, &value);
    EXPECT_EQ(value, 0);
    // A comma must be followed by another key, "remove" must stand alone, and a time must be a
    // number.
    for (const char *bad : {"", "1", "1:", "a:1", "1:2,", "remove,1:2", "nan:1"})
        EXPECT_THROW(parseEnvelopeAnswer(bad), Error) << bad;
}

TEST(Envelopes, OwnDataRoundTripsInBothEncodings) {
    Host host;
    auto *service = global<EnvelopeService>("EnvelopeHandler");
    // 0.1 and 0.33 have no exact binary form and 1e300 is beyond a float, so a save with too few
    // digits or in single precision would change them.
    host.envelopes().script({parseEnvelopeAnswer("0:0.1,0.5:0.33,1:1e300")});
    const char *error = nullptr;
    EnvelopeHandle source = service->create(&error);
    service->edit(source, nullptr);
    for (Encoding encoding : {Encoding::Text, Encoding::Binary}) {
        StateWriter writer(encoding);
        service->save(source, writer.stream());
        // The count comes first in both encodings. In binary it takes 4 bytes and each key two
        // 8-byte doubles, 52 bytes for three keys.
        if (encoding == Encoding::Text)
            EXPECT_EQ(writer.state().lines()[0], " 3");
        else
            EXPECT_EQ(writer.state().data.size(), 4u + 3 * 16);
        EnvelopeHandle copy = service->create(&error);
        StateReader reader(writer.state());
        service->load(copy, reader.stream());
        // The keys are compared exactly, so the text form must keep enough digits to give back the
        // same doubles.
        EXPECT_EQ(*host.envelopes().keys(copy), *host.envelopes().keys(source));
        service->destroy(copy);
    }
    service->destroy(source);
}

TEST(Envelopes, DamagedDataLoadsSafely) {
    Host host;
    auto *service = global<EnvelopeService>("EnvelopeHandler");
    struct Case {
        State state;
        // The number of keys left after loading. Where the data ends early, the whole keys before
        // that point are kept. A count that is negative, unreadable or too large gives none, and
        // so do two bytes, which are fewer than the binary count needs.
        size_t keys;
    } cases[] = {
        // Keys without a time (NaN) are dropped: nothing sorts them, so two
        // loads of one save could order the others differently.
        {State::fromHex("00000003 4008000000000000 3ff0000000000000"
                        "7ff8000000000000 4000000000000000 3ff0000000000000 4008000000000000"),
         2},
        {State::fromLines({" 3", " 2 1", " nan 2", " -nan 3"}), 1},
        {State::fromLines({" 2", " 0 1"}), 1},        // ends early
        {State::fromLines({" -3", " 0 1"}), 0},       // negative count
        {State::fromLines({" lots", " 0 1"}), 0},     // no count
        {State::fromLines({" 2", " 0 1", " x"}), 1},  // a key that is no key
        {State::fromLines({" 999999999"}), 0},        // beyond any sane count
        {State::fromHex("00000002 0000000000000000 3ff0000000000000"), 1},
        {State::fromHex("ffffffff"), 0},
        {State::fromHex("0000"), 0},
    };
    const char *error = nullptr;
    for (const Case &c : cases) {
        EnvelopeHandle envelope = service->create(&error);
        StateReader reader(c.state);
        service->load(envelope, reader.stream());
        // The key list is read through a pointer, so an envelope must still have one, if an empty
        // one, when its data could not be used.
        EXPECT_EQ(host.envelopes().keys(envelope)->size(), c.keys) << c.state.data;
        service->destroy(envelope);
    }
}

}  // namespace
