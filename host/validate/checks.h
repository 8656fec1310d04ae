// The child's side of the checks: the server under test with every
// callback wrapped (step report, heap tag, return-value contract), guarded
// samples, and the checks themselves.
//
// A check ends at its first finding: `fail` throws a Finding, the check's
// runner turns it into a failed result.  Instances live in a Pool, which
// destroys what a failed check left, so a finding never turns into a leak.
#ifndef ZKHOST_VALIDATE_CHECKS_H
#define ZKHOST_VALIDATE_CHECKS_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "isolation.h"
#include "random.h"
#include "random_records.h"
#include "random_samples.h"
#include "random_scenes.h"
#include "validate.h"
#include "zk/host.h"
#include "zkhost/host.h"
#include "zkhost/module.h"
#include "zkhost/panel.h"
#include "zkhost/stream.h"

namespace zkhost::validate {

struct Finding {
    std::string detail;
};
[[noreturn]] void fail(const std::string &detail);

// printf into a std::string.
std::string format(const char *format, ...) ZK_VALIDATE_PRINTF;

// "1 block", "3 blocks".
std::string plural(long long n, const char *one, const char *many);

// Extra words for the step the child reports ("text record 12 of 400");
// the wrapped callbacks put them after their own name.
void note(const char *format, ...) ZK_VALIDATE_PRINTF;

// The GlobalLookup the validator hands to activations: it answers through
// the current host and keeps a log of the names asked for.
GlobalLookup probeLookup();
long probeLookups();                      // every lookup so far
std::vector<std::string> takeProbeLog();  // the names looked up since the last call

// Compares the host's tables with the host's copies: writes since the last
// call are blamed on the call then running, the tables restored, and
// `call` ("T_tint evaluate") is the call about to run.
void noteTableWrites(const std::string &call);
// Every write noted so far in this process ("T_tint activation wrote slot
// 9 of the host's \"LW Item Info\" table"), for the globals check.
std::vector<std::string> takeTableWrites();

constexpr size_t kDescribeLimit = 1024;

// A record of type T at the very end of writable memory, guard pages on
// both sides, canary bytes before it.
template <typename T>
class Guarded {
  public:
    Guarded();
    ~Guarded();
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;
    T *place(const T &value);  // copies value in, fills the canary
    T *get() { return slot_; }
    // Bytes before the record that no longer hold the canary; 0 when intact.
    size_t spoiledBefore() const;

  private:
    GuardRegion region_;
    T *slot_ = nullptr;
};

// The host's side of one shaded sample: the answers to illuminate and
// rayCast, and what the module did with the callbacks.
class SampleHost {
  public:
    void attach(ShadeSample &sample, const HostAnswers &answers);
    void rewind();         // the same answers again, from the first
    std::string incident;  // a callback called with someone else's context

  private:
    static int illuminate(void *context, ItemId light, const double position[3],
                          double direction[3], double color[3]);
    static double rayCast(void *context, const double position[3], const double direction[3]);
    HostAnswers answers_;
    size_t illuminateCalls_ = 0, rayCastCalls_ = 0;
};

class Subject {
  public:
    Subject(const Module &module, const ServerInfo &server, Host &host, const std::string &check);

    bool displacement() const { return displacement_; }
    bool hasInterface() const;
    const std::string &name() const { return server_.serverName; }
    const Module &module() const { return module_; }
    Host &host() { return host_; }

    // Activation into a table of the caller's (the activation check).
    int activateInto(int version, void *table);
    // Activation with version 2 into this subject's own table; fails unless 0.
    void activate();

    void *create(ItemId object = 0);
    void destroy(void *instance);
    void copy(void *from, void *to);
    void load(void *instance, const State &state);
    State save(void *instance, Encoding encoding);
    void init(void *instance);
    void prepareFrame(void *instance, int frame, double time);
    void cleanup(void *instance);
    void beginPass(void *instance, ItemId object);
    void evaluate(void *instance, ShadeSample *sample);
    void displace(void *instance, DisplaceSample *sample);
    unsigned flags(void *instance);
    // Empty when the table has no describe; fails for a null or
    // unterminated text.
    std::string describe(void *instance);
    // The interface server with a scripted user; the panel it showed (null
    // when none).  Fails for a non-zero status or a panel left alive.
    const PanelRecord *options(void *instance, const ScriptedUser &user);

    // What the last evaluate (or displace) did besides its work.
    long evaluateLookups() const { return evaluateLookups_; }
    long evaluateAllocations() const { return evaluateAllocations_; }

    // Steps name the server and the callback; the heap tag is the check
    // and the callback.
    void enter(const char *callback);

  private:
    const Module &module_;
    const ServerInfo &server_;
    Host &host_;
    std::string check_;
    bool displacement_;
    HandlerTable shader_;
    DisplacementHandlerTable table_;
    long evaluateLookups_ = 0, evaluateAllocations_ = 0;
    std::string lastTag_;
};

// init, a frame, four ordinary samples shaded in guarded memory, cleanup:
// what a shader instance goes through in a short render.
void shadeOrdinarySamples(Subject &subject, void *instance, Rng &rng, int frame, double time);

// Instances made for a check; whatever is left is destroyed at the end.
class Pool {
  public:
    explicit Pool(Subject &subject) : subject_(subject) {}
    ~Pool();
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;
    void *create(ItemId object = 0);
    void destroy(void *instance);
    void destroyAll();
    size_t size() const { return live_.size(); }
    const std::vector<void *> &live() const { return live_; }

  private:
    Subject &subject_;
    std::vector<void *> live_;
};

struct CheckContext;

// The validator's checks in the order they run: the one table that names
// them (validate.h's checkNames, the command line, the jobs and the report
// all read it).
struct CheckEntry {
    const char *name;
    // The module's check runs once per module in the record job (`run` is
    // null: that job is its body); the others run for each handler server.
    bool perModule;
    void (*run)(CheckContext &);
    // Why it does not apply to a server (empty: it does); null: it applies
    // to every server.
    std::string (*skip)(const Module &module, const ServerInfo &server);
    // Its count at level 1 (records, samples, rounds, ...), doubling with
    // every level; 0 when the level does not scale it.
    long levelCount;
    // Judged once more when its host is gone: blocks, threads and
    // processes the module left.
    bool leftovers;
};
const std::vector<CheckEntry> &checkTable();
const CheckEntry *findCheck(const std::string &name);  // null: no such check

// What a check works with.  The host is the check's own; its scene is
// whatever the check puts there.
struct CheckContext {
    const Module &module;
    const ServerInfo &server;
    const Job &job;
    std::string check;
    Host &host;
    Rng rng;
    std::map<std::string, long long> figures;
    std::string detail;  // the pass line

    const CheckEntry &entry;

    int level() const { return job.level; }
    // The check's level count at this level.
    long count() const { return entry.levelCount << (job.level - 1); }
};

// Puts a scene into the check's host (its meshes built anew).
Host &useScene(CheckContext &context, Scene scene);

// Each check: fills context.detail and figures, or fails.
void checkActivation(CheckContext &context);
void checkLifecycle(CheckContext &context);
void checkState(CheckContext &context);
void checkCopy(CheckContext &context);
void checkPanel(CheckContext &context);
void checkGlobals(CheckContext &context);
void checkSample(CheckContext &context);
void checkDisplacement(CheckContext &context);
void checkLeaks(CheckContext &context);

// Helpers the checks share.
std::vector<State> freshSaves(Subject &subject);  // a fresh instance's text and binary saves
// The first line (text) or byte (binary) where two saves part, for details.
std::string difference(const State &a, const State &b);
// Loads `state` into a fresh instance and saves it in `encoding`.
State resaved(Subject &subject, Pool &pool, const State &state, Encoding encoding);
// Panel values for every control of a shown panel: random, in range.
ScriptedUser randomUser(Rng &rng, const PanelRecord &panel, bool ok);
// The envelope editor's answers, should a button open it: keep, new keys
// or remove.
std::vector<EnvelopeAnswer> randomEnvelopeAnswers(Rng &rng);
// Random panel settings applied to an instance (OK); false without a panel.
bool randomSettings(Subject &subject, Rng &rng, void *instance);
// The fields of a sample by name, for details: the first that differs.
std::string sampleDifference(const ShadeSample &a, const ShadeSample &b);
std::string pointDifference(const DisplaceSample &a, const DisplaceSample &b);
// Runs one frame's passes of the module's displacement servers over the
// host's objects (what the host does before shading), when there are any.
class Passes {
  public:
    Passes(const Module &module, Host &host, const std::string &check);
    ~Passes();
    void frame();

  private:
    struct Server;
    std::vector<std::unique_ptr<Server>> servers_;
    Host &host_;
};

}  // namespace zkhost::validate

#endif
