// Every callback of every effect that allocates, with each of its
// allocations made to fail in turn: alone, and together with every one
// after it.  Whatever fails, nothing crashes or leaks, the instance saves
// a state that loads back, and running the callback again once memory is
// there gives what an undisturbed run gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "effect_host.h"
#include "field.h"
#include "field_pass.h"
#include "zk/alloc.h"
#include "zk/lightlist.h"

// The activations the module sources put in their server tables (the
// effects' own headers cannot all go into one source: two of them define
// the same constant).
namespace zk {
// Written out by hand, so a changed parameter list in an effect's source shows up as a link error
// here, not as a compile error.
int activateLanryHandler(int, GlobalLookup, void *, void *);
int activateLanryInterface(int, GlobalLookup, void *, void *);
int activateSoftLightHandler(int, GlobalLookup, void *, void *);
int activateSoftLightInterface(int, GlobalLookup, void *, void *);
int activateVelvetHandler(int, GlobalLookup, void *, void *);
int activateVelvetInterface(int, GlobalLookup, void *, void *);
int activateTransparentHandler(int, GlobalLookup, void *, void *);
int activateTransparentInterface(int, GlobalLookup, void *, void *);
int activateOrvelHandler(int, GlobalLookup, void *, void *);
int activateOrvelInterface(int, GlobalLookup, void *, void *);
int activateDeformHandler(int, GlobalLookup, void *, void *);
int activateDeformInterface(int, GlobalLookup, void *, void *);
}  // namespace zk

namespace {

using Lines = std::vector<std::string>;

// The scene's mesh, the Field instances and the shaded sample use this one id, which is how
// findFieldInstance and the Field pass meet the same object.
constexpr ItemId kObject = 40;

// One row of the test table. The displacement flag selects which handler table a Subject fills and
// calls, and the strings in allocating are compared with Path::name, so they must match it
// exactly.
struct Effect {
    const char *name;
    ActivationFunc handler;
    ActivationFunc interface;
    bool displacement;
    bool lightPopup;  // the record starts with a LightChoice
    Lines state;      // loaded before the callback under test runs
    // The paths that must allocate through the seam: a path that stopped
    // reaching it would pass the failure loops without failing anything.
    std::vector<std::string> allocating;
};

// Soft Light's Light Size as an envelope of 40 keys, so that copying it
// grows the copy's buffer more than once.
Lines softLightState() {
    // The line "40" has to agree with the loop's count. The keys run from "0 0.500000" to "39
    // 0.890000".
    Lines lines = {" 1", " 0.800000", " -1.000000", "40"};
    for (int key = 0; key < 40; ++key)
        lines.push_back(std::to_string(key) + " " + std::to_string(0.5 + key * 0.01));
    lines.insert(lines.end(), {" 1", " 0.300000"});
    return lines;
}

// Static because each Subject keeps a reference to its row. Deform lists no allocating path, so
// for it a count of zero is accepted.
const std::vector<Effect> &effects() {
    static const std::vector<Effect> table = {
        {"Lanry",
         zk::activateLanryHandler,
         zk::activateLanryInterface,
         false,
         true,
         {" 1", " 0.300000", " 0.200000", " 0.1", " 0.2", " 0.3", " 0.4", " 1", " 0.6"},
         {"init", "options"}},
        {"Soft Light",
         zk::activateSoftLightHandler,
         zk::activateSoftLightInterface,
         false,
         true,
         softLightState(),
         {"copy", "init", "options"}},
        {"Velvet",
         zk::activateVelvetHandler,
         zk::activateVelvetInterface,
         false,
         true,
         {" 1", " 0.4", " 0.9", " 0.8", " 0.6", " 0.2", " 0", " 1", " 0.25", " 0.75", " 0.35",
          " 0.45", " 1", " 0.5", " 1"},
         {"init", "options"}},
        {"Transparent",
         zk::activateTransparentHandler,
         zk::activateTransparentInterface,
         false,
         true,
         {" 1", " 0.4", " 0.5", " 0.25", " 1", " 1", " 2.5", " 0.125", " 1"},
         {"init", "options"}},
        {"ORVEL",
         zk::activateOrvelHandler,
         zk::activateOrvelInterface,
         false,
         true,
         {" 1", " 0.25", " 0.5", " 0.75", " 0.1", " 0.9", " 0.3", " 0.2", " 0.5", " 0.4", " 0.6",
          " 1", " 2", " 1", " 0.05", " 0.15", " 0.35"},
         {"load", "prepareFrame", "options"}},
        {"Deform",
         zk::activateDeformHandler,
         zk::activateDeformInterface,
         false,
         false,
         {" 150", " 10", " 20", " 30", " 50", " 80", " 120", " 40", " 200"},
         {}},
        {"Field",
         zk::activateFieldHandler,
         zk::activateFieldInterface,
         true,
         false,
         {" bv 0.000000 0.000000 1.000000"},
         {"copy", "the Field pass"}},
    };
    return table;
}

// One effect's callbacks as the host reaches them.
class Subject {
  public:
    // Activation fills one of the two tables; the other stays zeroed and must not be called
    // through.
    explicit Subject(const Effect &effect) : effect_(effect) {
        void *table = effect.displacement ? static_cast<void *>(&displacement_)
                                          : static_cast<void *>(&shader_);
        EXPECT_EQ(0, effect.handler(2, zkhost::Host::lookup(), table, nullptr));
    }
    // Hands back whatever the callback returned, null included, for the test that makes create
    // fail; make is the form that expects success.
    void *create(const char **error) {
        return effect_.displacement ? displacement_.create.v2(error, kObject)
                                    : shader_.create(error);
    }
    void *make() {
        const char *error = nullptr;
        void *instance = create(&error);
        EXPECT_NE(nullptr, instance) << (error ? error : "");
        return instance;
    }
    void destroy(void *instance) {
        if (effect_.displacement)
            displacement_.destroy(instance);
        else
            shader_.destroy(instance);
    }
    // The status is not checked here or in save, copy and options, because a callback may report
    // failure while allocations are made to fail. The tests judge the state it leaves.
    void load(void *instance, const Lines &lines) {
        zkhost::StateReader in(zkhost::State::fromLines(lines));
        if (effect_.displacement)
            displacement_.load(instance, in.stream());
        else
            shader_.load(instance, in.stream());
    }
    Lines save(void *instance) {
        zkhost::StateWriter out(zkhost::Encoding::Text);
        if (effect_.displacement)
            displacement_.save(instance, out.stream());
        else
            shader_.save(instance, out.stream());
        return out.state().lines();
    }
    void copy(void *from, void *to) {
        if (effect_.displacement)
            displacement_.copy.v2(from, to, nullptr);
        else
            shader_.copy(from, to);
    }
    void init(void *instance) { shader_.init(instance); }
    // Uses frame 2 and its matching time, 2.0 / 30 or about 0.067, on each call, so repeated runs
    // get equal input.
    void prepareFrame(void *instance) { shader_.prepareFrame(instance, 2, 2.0 / 30); }
    void pass(testhost::EffectHost &host, void *instance) { fieldPass(host, instance, kObject); }
    void options(void *instance) {
        effect_.interface(2, zkhost::Host::lookup(), instance, nullptr);
    }
    // What the callbacks leave that the host can see: the stored state,
    // the describe line (the Field's counts its points), the light list.
    std::string observe(void *instance) {
        std::string seen;
        for (const std::string &line : save(instance)) seen += line + "|";
        const char *text =
            effect_.displacement ? displacement_.describe(instance) : shader_.describe(instance);
        seen += std::string(" describe: ") + text;
        if (effect_.lightPopup) {
            // The cast from void * is valid just because the record begins with a LightChoice; an
            // effect without that layout must leave lightPopup false.
            const zk::LightList &lights = static_cast<zk::LightChoice *>(instance)->lights;
            seen += " lights: " + std::to_string(lights.count) + (lights.ids ? " built" : "");
        }
        return seen;
    }
    // A frame and a sample on whatever the instance holds now.
    void shade(zkhost::Host &host, void *instance) {
        // A displacement has no evaluate step here. What is checked instead is that an interrupted
        // capture does not claim more points than its buffer can hold.
        if (effect_.displacement) {
            const zk::FieldInstance *found = zk::findFieldInstance(kObject);
            if (found) {
                EXPECT_GE(found->pointCapacity, found->pointCount);
            }
            return;
        }
        prepareFrame(instance);
        testhost::Sample sample(host);
        sample.s.objectId = kObject;
        shader_.evaluate(instance, sample.get());
    }

  private:
    const Effect &effect_;
    HandlerTable shader_ = {};
    DisplacementHandlerTable displacement_ = {};
};

// The callbacks that allocate, each run on an instance in the state it
// has when the host calls it.
struct Path {
    // Shown in the failure trace and matched against Effect::allocating; a name spelled
    // differently there would silently drop the demand that the path allocates.
    const char *name;
    bool forShaders, forDisplacements;
    // Brings `instance` (and `source`, for copy) to where the callback runs.
    std::function<void(Subject &, testhost::EffectHost &, const Effect &, void *instance,
                       void *source)>
        prepare;
    std::function<void(Subject &, testhost::EffectHost &, const Effect &, void *instance,
                       void *source)>
        run;
};

// Prepare steps run with memory available, and just the run step is put under failure, so a path's
// allocation count covers run alone.
const std::vector<Path> &paths() {
    auto nothing = [](Subject &, testhost::EffectHost &, const Effect &, void *, void *) {};
    auto loaded = [](Subject &s, testhost::EffectHost &, const Effect &e, void *i, void *) {
        s.load(i, e.state);
    };
    static const std::vector<Path> table = {
        {"load", true, true, nothing,
         [](Subject &s, testhost::EffectHost &, const Effect &e, void *i, void *) {
             s.load(i, e.state);
         }},
        // Soft Light's envelope and the Field's capture travel with the copy.
        {"copy", true, true,
         [](Subject &s, testhost::EffectHost &h, const Effect &e, void *, void *source) {
             s.load(source, e.state);
             // Without a pass the source would hold no captured mesh, and the copy would have less
             // to allocate.
             if (e.displacement) s.pass(h, source);
         },
         [](Subject &s, testhost::EffectHost &, const Effect &, void *i, void *source) {
             s.copy(source, i);
         }},
        {"init", true, false, loaded,
         [](Subject &s, testhost::EffectHost &, const Effect &, void *i, void *) { s.init(i); }},
        {"prepareFrame", true, false,
         [](Subject &s, testhost::EffectHost &, const Effect &e, void *i, void *) {
             // init follows load so that it works on the stored settings, and prepareFrame then
             // starts from an initialised instance.
             s.load(i, e.state);
             s.init(i);
         },
         [](Subject &s, testhost::EffectHost &, const Effect &, void *i, void *) {
             s.prepareFrame(i);
         }},
        {"the Field pass", false, true, loaded,
         [](Subject &s, testhost::EffectHost &h, const Effect &, void *i, void *) {
             s.pass(h, i);
         }},
        {"options", true, true, loaded,
         [](Subject &s, testhost::EffectHost &, const Effect &, void *i, void *) { s.options(i); }},
    };
    return table;
}

class AllocationFailure : public ::testing::Test {
  protected:
    // Lifts both limits first, as they are global and would otherwise carry over into building the
    // scene.
    void SetUp() override {
        zk::setAllocationBudget(-1);
        zk::failAllocation(-1);
        host.lights() = {
            testhost::light("Key", 7, ZK_LIGHT_DISTANT, {0, 0, 5}, {0, 0, -1}, {1, 1, 1}),
            testhost::light("Fill", 8, ZK_LIGHT_POINT, {2, 0, 3}, {0, 0, 1}, {1, 0.5, 0.5})};
        // Five points form a quad and a triangle. The last list repeats the points with x times
        // 1.5, so 1 becomes 1.5 and 2 becomes 3, which keeps the two sets of positions distinct.
        host.setObject(
            testhost::object(kObject, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}},
                             {{0, 1, 2, 3}, {1, 4, 2}},
                             {{0, 0, 0}, {1.5, 0, 0}, {1.5, 1, 0}, {0, 1, 0}, {3, 0, 0}}));
    }
    // Restores the module-wide state. An ASSERT that ends a test early skips its destroy calls, so
    // the loop removes Field instances from the head of the shared list until none is left.
    void TearDown() override {
        zk::setAllocationBudget(-1);
        zk::failAllocation(-1);
        while (zk::fieldInstances) zk::fieldDestroy(zk::fieldInstances);
        // These pointers are global too and would outlive this test's host.
        zk::objectAccess = nullptr;
        zk::objectHelp = nullptr;
    }
    testhost::EffectHost host;
};

// Alone fails a single allocation and lets the later ones succeed; FromThereOn lets k succeed and
// fails the rest. With 4 allocations and k = 2, the first fails number 2, the second fails numbers
// 2 and 3.
enum class Failure { Alone, FromThereOn };

void arm(Failure failure, long k) {
    if (failure == Failure::Alone)
        zk::failAllocation(k);
    else
        zk::setAllocationBudget(k);
}

// Clears both limits, so the caller need not remember which one arm set.
void disarm() {
    zk::setAllocationBudget(-1);
    zk::failAllocation(-1);
}

// Measures how many allocations an undisturbed create makes, then repeats create with each of them
// failing in both ways. The reference instance stays alive throughout and supplies the expected
// observation.
TEST_F(AllocationFailure, CreateFailsCleanlyAndTheNextCreateWorks) {
    for (const Effect &effect : effects()) {
        SCOPED_TRACE(effect.name);
        Subject subject(effect);
        const long live = zk::liveBlockCount();
        const long before = zk::allocationCount();
        void *reference = subject.make();
        const long count = zk::allocationCount() - before;
        // With a count of zero the loops below would not run and the test would show nothing.
        EXPECT_GT(count, 0);
        const std::string fresh = subject.observe(reference);
        for (Failure failure : {Failure::Alone, Failure::FromThereOn}) {
            for (long k = 0; k < count; ++k) {
                SCOPED_TRACE("allocation " + std::to_string(k));
                arm(failure, k);
                const char *error = nullptr;
                void *instance = subject.create(&error);
                disarm();
                // A create may survive a failed allocation, but then the instance must look
                // exactly like an undisturbed one. Otherwise it returns null.
                if (instance) {
                    EXPECT_EQ(fresh, subject.observe(instance));
                    subject.destroy(instance);
                } else if (!effect.displacement) {
                    EXPECT_NE(nullptr, error);  // shaders name the failure
                }
                // A create with memory back shows that the failed one left no damage in shared
                // state.
                void *again = subject.make();
                EXPECT_EQ(fresh, subject.observe(again));
                subject.destroy(again);
            }
        }
        subject.destroy(reference);
        // Taken after the reference is gone, so the balance covers each instance made in this
        // round, including what a failed create had already allocated.
        EXPECT_EQ(live, zk::liveBlockCount());
    }
}

// For each effect and path, one undisturbed round gives the allocation count and the expected
// result. Then each allocation is failed in turn on new instances, which are checked for a state
// that loads back, shaded, run again and compared with that result.
TEST_F(AllocationFailure, EveryOtherCallbackStaysConsistentWhereverMemoryRunsOut) {
    int failedAllocations = 0;
    for (const Effect &effect : effects()) {
        for (const Path &path : paths()) {
            // Skips pairs that do not fit, such as init for the Field or the Field pass for a
            // shader.
            if (effect.displacement ? !path.forDisplacements : !path.forShaders) continue;
            SCOPED_TRACE(std::string(effect.name) + ", " + path.name);
            Subject subject(effect);
            const long live = zk::liveBlockCount();

            // Undisturbed: how many allocations the callback makes, and
            // what it leaves when run twice.
            void *source = subject.make();
            void *instance = subject.make();
            path.prepare(subject, host, effect, instance, source);
            // The count is taken after prepare, so k = 0 is the first allocation made by run
            // itself.
            const long before = zk::allocationCount();
            path.run(subject, host, effect, instance, source);
            const long count = zk::allocationCount() - before;
            const bool mustAllocate = std::find(effect.allocating.begin(), effect.allocating.end(),
                                                path.name) != effect.allocating.end();
            if (mustAllocate) {
                EXPECT_GT(count, 0) << "no allocation reached the seam";
            }
            // Run a second time because the failure loop also runs the callback twice, once
            // disturbed and once not. The expected text must come from the same number of runs.
            path.run(subject, host, effect, instance, source);
            const std::string expected = subject.observe(instance);
            subject.destroy(instance);
            subject.destroy(source);
            // An ASSERT, since with a leak in the undisturbed round the later comparisons with
            // live would all be off.
            ASSERT_EQ(live, zk::liveBlockCount());

            for (Failure failure : {Failure::Alone, Failure::FromThereOn}) {
                for (long k = 0; k < count; ++k) {
                    SCOPED_TRACE(std::string(failure == Failure::Alone ? "only " : "from ") +
                                 "allocation " + std::to_string(k) + " of " +
                                 std::to_string(count));
                    // New instances for each k, so the effects of one failure do not reach the
                    // next. The limit is set after prepare for the same reason the count was taken
                    // there.
                    source = subject.make();
                    instance = subject.make();
                    path.prepare(subject, host, effect, instance, source);
                    arm(failure, k);
                    path.run(subject, host, effect, instance, source);
                    // Memory is restored before anything is observed, because saving and loading
                    // below may allocate as well.
                    disarm();
                    ++failedAllocations;

                    // What it holds now saves a state that loads back alike.
                    const Lines saved = subject.save(instance);
                    void *reloaded = subject.make();
                    subject.load(reloaded, saved);
                    // Compares the saved lines and not the expected result: after a failure the
                    // instance may hold older settings, but they must survive a round trip.
                    EXPECT_EQ(saved, subject.save(reloaded));
                    subject.destroy(reloaded);
                    // Shading comes before the retry, so evaluate meets the instance as the failed
                    // callback left it.
                    subject.shade(host, instance);

                    // With memory back, the callback catches up.
                    path.run(subject, host, effect, instance, source);
                    EXPECT_EQ(expected, subject.observe(instance));
                    subject.destroy(instance);
                    subject.destroy(source);
                    EXPECT_EQ(live, zk::liveBlockCount());
                }
            }
        }
    }
    // A seam that no callback reached would pass the loops above vacuously.
    EXPECT_GT(failedAllocations, 0);
}

}  // namespace
