/*
 * Drives one server of a module through its callbacks as a host would and turns a bad answer into
 * a thrown Finding. Subject gets its handler table from activate(), which must come before the
 * instance calls, and each callback goes through enter(), so the recorded step names it. Records
 * for the module sit in Guarded memory, and SampleHost answers its calls back from a script. Pool
 * and Passes own instances, while the helpers make random settings and describe differences.
 * Lookup count, lookup log, step note and active sample host are shared across the process.
 */
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "checks.h"
#include "heap.h"

namespace zkhost::validate {

// Does not return. Callers rely on that, for example when they test a handler for null and call it
// on the next line.
void fail(const std::string &detail) { throw Finding{detail}; }

std::string plural(long long n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Text beyond 1023 characters is cut off, so long module texts should be bounded before they get
// here.
std::string format(const char *text, ...) {
    char buffer[1024];
    va_list arguments;
    va_start(arguments, text);
    vsnprintf(buffer, sizeof buffer, text, arguments);
    va_end(arguments);
    return buffer;
}

namespace {

// Extra words for the step line, set by note(). They stay in force for all later callbacks until
// the next note() replaces them.
char stepNote[160] = "";

// Only ever grows, so callers take the difference of two readings, as evaluate() does.
long lookupsSoFar = 0;
std::vector<std::string> lookupLog;

// The lookup function handed to the module. It counts each call, even one with a null name, logs
// at most 256 bytes of the name, and then asks whichever host is current; without a host or a name
// the answer is null.
void *probe(const char *name, int useMode) {
    ++lookupsSoFar;
    if (name) {
        size_t length = strnlen(name, 256);
        lookupLog.emplace_back(name, length);
    }
    Host *host = Host::current();
    if (!host || !name) return nullptr;
    (void)useMode;
    return host->global(name);
}

// A text the module handed over, read only up to a bound.
std::string boundedText(const char *text) {
    // Gives up after 200 characters, so an error text that lacks its closing zero byte is not
    // followed without end.
    if (!text) return "(no text)";
    size_t length = 0;
    while (length < 200 && text[length]) ++length;
    return std::string(text, length);
}

// The host that the static callbacks below work for. They compare the module's context with this
// pointer instead of following it, so a wrong context can be reported without being dereferenced.
SampleHost *activeSampleHost = nullptr;

}  // namespace

void note(const char *text, ...) {
    va_list arguments;
    va_start(arguments, text);
    vsnprintf(stepNote, sizeof stepNote, text, arguments);
    va_end(arguments);
}

GlobalLookup probeLookup() { return &probe; }
long probeLookups() { return lookupsSoFar; }
// Hands over the names gathered since the last call and leaves the log empty; the count from
// probeLookups() is not reset.
std::vector<std::string> takeProbeLog() {
    std::vector<std::string> taken;
    taken.swap(lookupLog);
    return taken;
}

// ---- Guarded -------------------------------------------------------------

constexpr unsigned char kCanary = 0xC5;

// Left undefined in general, so guarding another record type fails to compile until it gets a name
// here.
template <typename T>
struct Name;
template <>
struct Name<ShadeSample> {
    static constexpr const char *value = "sample";
};
template <>
struct Name<DisplaceSample> {
    static constexpr const char *value = "point";
};

// Puts the record flush against the end of the data area, so that the first byte past it is
// already outside. With 4096 bytes of data and a 400-byte record, the slot starts at byte 3696.
template <typename T>
Guarded<T>::Guarded() {
    region_ = allocateGuarded(sizeof(T));
    if (!region_.data) fail("no memory for the guarded record");
    slot_ = reinterpret_cast<T *>(region_.data + region_.dataSize - sizeof(T));
}

template <typename T>
Guarded<T>::~Guarded() {
    releaseGuarded(region_);
}

// Refills the space before the record, copies the value in and announces its place and name, so a
// later fault can be told in terms of this record. The same slot is returned each time, and the
// previous contents are lost.
template <typename T>
T *Guarded<T>::place(const T &value) {
    const size_t before = region_.dataSize - sizeof(T);
    memset(region_.data, kCanary, before);
    memcpy(static_cast<void *>(slot_), &value, sizeof(T));
    announceRecord(region_, slot_, sizeof(T), Name<T>::value);
    return slot_;
}

// Finds writes before the record that stayed inside the data area and therefore caused no fault.
// The result is the distance from the lowest changed byte to the record: with 3696 bytes before it
// and byte 3690 changed, it is 6. Zero means that no change was found.
template <typename T>
size_t Guarded<T>::spoiledBefore() const {
    const size_t before = region_.dataSize - sizeof(T);
    for (size_t i = 0; i < before; ++i)
        if (region_.data[i] != kCanary) return before - i;
    return 0;
}

// The member bodies are in this file, so other files can link only against the two types
// instantiated here.
template class Guarded<ShadeSample>;
template class Guarded<DisplaceSample>;

// ---- SampleHost ----------------------------------------------------------

void SampleHost::attach(ShadeSample &sample, const HostAnswers &answers) {
    // Stores the script and points the sample's context and both callbacks at this object, which
    // must therefore live as long as the module may use the sample.
    answers_ = answers;
    rewind();
    sample.hostContext = this;
    sample.illuminate = &SampleHost::illuminate;
    sample.rayCast = &SampleHost::rayCast;
    activeSampleHost = this;
}

// Starts the script from its first answer again, so that a second evaluation of the same sample
// meets the same replies. An incident already noted is kept.
void SampleHost::rewind() {
    illuminateCalls_ = rayCastCalls_ = 0;
    activeSampleHost = this;
}

int SampleHost::illuminate(void *context, ItemId, const double *, double direction[3],
                           double color[3]) {
    SampleHost *self = activeSampleHost;
    if (!self) return 0;
    if (context != self) {
        // Only the first incident is kept, since later ones may merely follow from it.
        if (self->incident.empty()) self->incident = "illuminate called with a foreign hostContext";
        return 0;
    }
    if (self->answers_.illuminate.empty()) return 0;
    // Once the script runs out, its last answer repeats: with three answers, calls 0 to 4 get
    // answers 0, 1, 2, 2 and 2. The list is known not to be empty here, so size() - 1 cannot wrap
    // around.
    size_t call = self->illuminateCalls_++;
    const IlluminateAnswer &answer =
        self->answers_.illuminate[std::min(call, self->answers_.illuminate.size() - 1)];
    for (int i = 0; i < 3; ++i) {
        // The module may pass null for an output it does not want.
        if (direction) direction[i] = answer.direction[i];
        if (color) color[i] = answer.color[i];
    }
    return answer.result;
}

// Works like illuminate(), with a counter of its own. The value -1 is given when there is no
// active host, the context is foreign or the script is empty.
double SampleHost::rayCast(void *context, const double *, const double *) {
    SampleHost *self = activeSampleHost;
    if (!self) return -1;
    if (context != self) {
        if (self->incident.empty()) self->incident = "rayCast called with a foreign hostContext";
        return -1;
    }
    if (self->answers_.rayCast.empty()) return -1;
    size_t call = self->rayCastCalls_++;
    return self->answers_.rayCast[std::min(call, self->answers_.rayCast.size() - 1)];
}

// ---- Subject -------------------------------------------------------------

Subject::Subject(const Module &module, const ServerInfo &server, Host &host,
                 const std::string &check)
    : module_(module),
      server_(server),
      host_(host),
      check_(check),
      displacement_(server.className == ZK_CLASS_DISPLACEMENT_HANDLER) {
    // Zeroed tables let a handler that activation did not fill in read as null, which the methods
    // below test for before they call.
    memset(&shader_, 0, sizeof shader_);
    memset(&table_, 0, sizeof table_);
}

bool Subject::hasInterface() const {
    return module_.find(interfaceClassFor(server_.className), server_.serverName) != nullptr;
}

// Must come before each callback: it makes this host the current one, which probe() depends on,
// and records the step that is reported if the callback never returns.
void Subject::enter(const char *callback) {
    host_.makeCurrent();
    noteTableWrites(server_.serverName + " " + callback);
    if (stepNote[0])
        step("%s %s (%s)", server_.serverName.c_str(), callback, stepNote);
    else
        step("%s %s", server_.serverName.c_str(), callback);
    // The heap tag is built only when the callback changes, so repeated calls of one callback do
    // not make the string again.
    if (lastTag_ != callback) {
        lastTag_ = callback;
        heap::setTag(check_ + ": " + callback);
    }
}

// Returns the status unjudged, so a caller can also try versions or tables that the module ought
// to refuse. The table must fit the server's class.
int Subject::activateInto(int version, void *table) {
    enter("activation");
    return server_.activate(version, probeLookup(), table, nullptr);
}

void Subject::activate() {
    int status = activateInto(
        2, displacement_ ? static_cast<void *>(&table_) : static_cast<void *>(&shader_));
    if (status != 0) fail(format("activation with version 2 refused (status %d)", status));
}

// Only a displacement handler is told its object; for a shader the argument has no effect. A null
// instance is a failure even when the module gives no error text.
void *Subject::create(ItemId object) {
    enter("create");
    const char *error = nullptr;
    void *instance = nullptr;
    if (displacement_) {
        if (!table_.create.v2) fail("the handler table has no create");
        instance = table_.create.v2(&error, object);
    } else {
        if (!shader_.create) fail("the handler table has no create");
        instance = shader_.create(&error);
    }
    if (!instance) fail("create failed: " + boundedText(error));
    return instance;
}

// A missing destroy handler is passed over without a finding, unlike a missing create, copy, load
// or save.
void Subject::destroy(void *instance) {
    enter("destroy");
    void (*destroyFn)(void *) = displacement_ ? table_.destroy : shader_.destroy;
    if (destroyFn) destroyFn(instance);
}

// Both instances must exist already: this fills the second from the first and creates nothing. The
// caller still owns both.
void Subject::copy(void *from, void *to) {
    enter("copy");
    int status = 0;
    if (displacement_) {
        if (!table_.copy.v2) fail("the handler table has no copy");
        status = table_.copy.v2(from, to, nullptr);
    } else {
        if (!shader_.copy) fail("the handler table has no copy");
        status = shader_.copy(from, to);
    }
    if (status != 0) fail(format("copy returned %d (0 expected)", status));
}

// Each call builds a new reader, so the same state can be loaded many times and is read from its
// start each time.
void Subject::load(void *instance, const State &state) {
    enter("load");
    auto loadFn = displacement_ ? table_.load : shader_.load;
    if (!loadFn) fail("the handler table has no load");
    StateReader reader(state);
    int status = loadFn(instance, reader.stream());
    if (status != 0) fail(format("load returned %d (0 expected)", status));
}

// The state is taken from the writer only after the handler returned 0, so a half-written one
// never reaches the caller.
State Subject::save(void *instance, Encoding encoding) {
    enter("save");
    auto saveFn = displacement_ ? table_.save : shader_.save;
    if (!saveFn) fail("the handler table has no save");
    StateWriter writer(encoding);
    int status = saveFn(instance, writer.stream());
    if (status != 0) fail(format("save returned %d (0 expected)", status));
    return writer.state();
}

void Subject::init(void *instance) {
    enter("init");
    if (!shader_.init) return;
    int status = shader_.init(instance);
    if (status != 0) fail(format("init returned %d (0 expected)", status));
}

void Subject::prepareFrame(void *instance, int frame, double time) {
    enter("prepareFrame");
    if (!shader_.prepareFrame) return;
    int status = shader_.prepareFrame(instance, frame, time);
    if (status != 0) fail(format("prepareFrame returned %d (0 expected)", status));
}

void Subject::cleanup(void *instance) {
    enter("cleanup");
    if (shader_.cleanup) shader_.cleanup(instance);
}

// The displacement counterpart of prepareFrame(), which takes an object where the shader form
// takes a frame and a time. It is recorded under the handler's own name, prepareFrame.
void Subject::beginPass(void *instance, ItemId object) {
    enter("prepareFrame");
    if (!table_.prepareFrame) return;
    int status = table_.prepareFrame(instance, object);
    if (status != 0) fail(format("prepareFrame returned %d (0 expected)", status));
}

// Allocations and lookups are measured around the handler call alone: enter() and the null test
// come before the heap is armed, so their own work is not counted. The figures are those of the
// latest call.
void Subject::evaluate(void *instance, ShadeSample *sample) {
    enter("evaluate");
    if (!shader_.evaluate) fail("the handler table has no evaluate");
    const long lookups = probeLookups();
    heap::arm();
    shader_.evaluate(instance, sample);
    evaluateAllocations_ = heap::disarm();
    evaluateLookups_ = probeLookups() - lookups;
}

// Measured in the same way as evaluate() and stored in the same two figures, so a call of either
// replaces them.
void Subject::displace(void *instance, DisplaceSample *sample) {
    enter("evaluate");
    if (!table_.evaluate) fail("the handler table has no evaluate");
    const long lookups = probeLookups();
    heap::arm();
    table_.evaluate(instance, sample);
    evaluateAllocations_ = heap::disarm();
    evaluateLookups_ = probeLookups() - lookups;
}

unsigned Subject::flags(void *instance) {
    enter("flags");
    auto flagsFn = displacement_ ? table_.flags : shader_.flags;
    return flagsFn ? flagsFn(instance) : 0;
}

// A missing handler gives an empty text, but a handler that returns null is a failure.
std::string Subject::describe(void *instance) {
    enter("describe");
    auto describeFn = displacement_ ? table_.describe : shader_.describe;
    if (!describeFn) return std::string();
    const char *text = describeFn(instance);
    if (!text) fail("describe returned null");
    size_t length = 0;
    while (length <= kDescribeLimit && text[length]) ++length;
    // The loop may step one past the limit to tell the two cases apart: a text of exactly
    // kDescribeLimit characters passes when its zero byte follows, and one more character fails.
    if (length > kDescribeLimit)
        fail(format("the describe text has no end within %zu bytes", kDescribeLimit));
    return std::string(text, length);
}

// Opens the server's interface on the instance with a scripted user at the controls. It returns
// the first panel opened during this call, or null if there was none. The pointer leads into the
// host's own list, so copy the record before another call can add to it.
const PanelRecord *Subject::options(void *instance, const ScriptedUser &user) {
    enter("options");
    PanelHost &panels = host_.panels();
    // Earlier calls leave their panel records in the list, and this count separates them from the
    // new ones.
    const size_t before = panels.panels().size();
    panels.script(user);
    const ServerInfo *face = module_.find(interfaceClassFor(server_.className), server_.serverName);
    if (!face) fail("no interface server");
    int status = face->activate(2, probeLookup(), instance, nullptr);
    host_.makeCurrent();
    // The script error is read and the script replaced by an empty one before any of the tests
    // below can throw, so this user does not act in a later call.
    const std::string scriptError = panels.scriptError();
    panels.script(ScriptedUser());
    if (status != 0) fail(format("the interface activation returned %d (0 expected)", status));
    if (!scriptError.empty()) fail("the scripted user could not act: " + scriptError);
    for (size_t i = before; i < panels.panels().size(); ++i)
        if (!panels.panels()[i].destroyed)
            fail("the panel \"" + panels.panels()[i].title + "\" was not destroyed");
    return panels.panels().size() > before ? &panels.panels()[before] : nullptr;
}

// ---- Pool ----------------------------------------------------------------

Pool::~Pool() { destroyAll(); }

void *Pool::create(ItemId object) {
    void *instance = subject_.create(object);
    live_.push_back(instance);
    return instance;
}

// The entry is removed before the handler runs, so the pool cannot destroy the same instance
// twice. A pointer that the pool does not hold is ignored.
void Pool::destroy(void *instance) {
    for (size_t i = 0; i < live_.size(); ++i)
        if (live_[i] == instance) {
            live_.erase(live_.begin() + static_cast<long>(i));
            subject_.destroy(instance);
            return;
        }
}

// Works from the back, so the newest instance goes first, and takes each one off the list before
// destroying it.
void Pool::destroyAll() {
    while (!live_.empty()) {
        void *instance = live_.back();
        live_.pop_back();
        subject_.destroy(instance);
    }
}

// ---- Helpers -------------------------------------------------------------

Host &useScene(CheckContext &context, Scene scene) {
    // The object data is reset after the new scene is in place, so nothing worked out for the old
    // scene is kept. Pointers into the old scene are invalid from here on.
    context.host.scene() = std::move(scene);
    context.host.objects().reset();
    context.host.makeCurrent();
    return context.host;
}

// Saves one untouched instance twice, text at index 0 and binary at index 1; a braced list is
// evaluated from left to right, so the text save is also made first.
std::vector<State> freshSaves(Subject &subject) {
    Pool pool(subject);
    void *instance = pool.create();
    return {subject.save(instance, Encoding::Text), subject.save(instance, Encoding::Binary)};
}

namespace {

// Shows at most 40 characters, with bytes outside printable ASCII as question marks, so module
// data cannot upset the report's lines.
std::string shown(const std::string &line) {
    std::string text = "\"";
    for (unsigned char c : line.substr(0, 40))
        text += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
    return text + (line.size() > 40 ? "...\"" : "\"");
}

}  // namespace

// Describes only the first place where the states part. The encoding of the first state decides
// how both are read, so they should share one. Lines are counted from 1 and bytes from 0: bytes 01
// 02 against 01 give byte 1: 02, then nothing.
std::string difference(const State &a, const State &b) {
    if (a.encoding == Encoding::Text) {
        std::vector<std::string> x = a.lines(), y = b.lines();
        for (size_t i = 0; i < x.size() || i < y.size(); ++i) {
            if (i < x.size() && i < y.size() && x[i] == y[i]) continue;
            return format("line %zu: %s, then %s", i + 1,
                          i < x.size() ? shown(x[i]).c_str() : "nothing",
                          i < y.size() ? shown(y[i]).c_str() : "nothing");
        }
        return "the same lines";
    }
    for (size_t i = 0; i < a.data.size() || i < b.data.size(); ++i) {
        if (i < a.data.size() && i < b.data.size() && a.data[i] == b.data[i]) continue;
        auto byte = [](const std::string &data, size_t at) {
            return at < data.size() ? format("%02x", static_cast<unsigned char>(data[at]))
                                    : std::string("nothing");
        };
        return format("byte %zu: %s, then %s", i, byte(a.data, i).c_str(), byte(b.data, i).c_str());
    }
    return "the same bytes";
}

// Passes a state through a new instance, so what comes back is only what load kept and save wrote.
// If either one throws, the instance stays in the pool, which destroys it later.
State resaved(Subject &subject, Pool &pool, const State &state, Encoding encoding) {
    void *instance = pool.create();
    subject.load(instance, state);
    State saved = subject.save(instance, encoding);
    pool.destroy(instance);
    return saved;
}

// Makes up a setting for each control of a known type, within the bounds its description gives.
// Controls of other types, or with an empty range or item list, are left as they are.
ScriptedUser randomUser(Rng &rng, const PanelRecord &panel, bool ok) {
    ScriptedUser user;
    user.ok = ok;
    std::map<std::string, int> seen;
    std::vector<std::string> buttons;
    for (const ControlRecord &control : panel.controls) {
        // Labels can repeat within a panel, so from the second on a number is added: two controls
        // called Color get the keys Color and Color#2.
        int n = ++seen[control.label];
        std::string key = n == 1 ? control.label : control.label + "#" + std::to_string(n);
        const std::string &type = control.typeName;
        const Json &desc = control.description;
        if (type == "MiniSliderControl" && desc.contains("minimum") && desc.contains("maximum")) {
            int low = desc["minimum"].get<int>(), high = desc["maximum"].get<int>();
            if (low <= high) user.set(key, rng.between(low, high));
        } else if (type == "MiniRGBControl") {
            user.set(key, rng.between(0, 255), rng.between(0, 255), rng.between(0, 255));
        } else if (type == "PopupControl" && desc.contains("items")) {
            int items = static_cast<int>(desc["items"].size());
            // Values are item positions, so three items give 0 to 2.
            if (items > 0) user.set(key, rng.between(0, items - 1));
        } else if (type == "BoolControl" || type == "BoolButtonControl") {
            user.set(key, rng.between(0, 1));
            if (type == "BoolButtonControl") buttons.push_back(key);
        } else if (type == "FloatControl") {
            // Four times in five the number is an ordinary one, and otherwise it comes from a much
            // wider range.
            user.set(key, rng.chance(0.8) ? moderateReal(rng) * 5 : rng.range(-1000, 1000));
        } else if (type == "FVecControl") {
            user.set(key, moderateReal(rng), moderateReal(rng), moderateReal(rng));
        }
    }
    // Buttons are pressed only after all values have been set.
    for (const std::string &button : buttons) user.press(button);
    return user;
}

// Needs two visits to the panel: the first only looks at the controls and leaves without ok, the
// second sets them and confirms. It returns false, with no random settings applied, when the
// server has no interface or opens no panel.
bool randomSettings(Subject &subject, Rng &rng, void *instance) {
    if (!subject.hasInterface()) return false;
    ScriptedUser look;
    look.ok = false;
    const PanelRecord *shown = subject.options(instance, look);
    if (!shown) return false;
    // Copied because the record belongs to the host's list, which the second options() call may
    // extend.
    PanelRecord panel = *shown;
    subject.host().envelopes().script(randomEnvelopeAnswers(rng));
    subject.options(instance, randomUser(rng, panel, true));
    // Clears the envelope script so that the answers made here do not serve a later panel.
    subject.host().envelopes().script({});
    return true;
}

// Half the time there is no answer at all. Otherwise there is one, which removes the envelope in
// three cases of ten or else brings zero to four keys; these are not sorted, and one value in ten
// comes from anyReal().
std::vector<EnvelopeAnswer> randomEnvelopeAnswers(Rng &rng) {
    std::vector<EnvelopeAnswer> answers;
    if (rng.chance(0.5)) {
        EnvelopeAnswer answer;
        answer.remove = rng.chance(0.3);
        if (!answer.remove)
            for (int k = rng.between(0, 4); k > 0; --k)
                answer.keys.push_back(
                    {rng.range(-1, 5), rng.chance(0.9) ? rng.unit() : anyReal(rng)});
        answers.push_back(answer);
    }
    return answers;
}

namespace {

// Describes a run of doubles inside a record by its offset, so that one routine can compare and
// print fields of both record types. The count has to match the member's real length.
struct Field {
    const char *name;
    size_t offset;
    int count;  // doubles
};

// A new double field in the record needs a row here, or changes to it go unnoticed. Row order
// decides which difference is reported when there are several.
const Field kSampleFields[] = {
    {"objectPosition", offsetof(ShadeSample, objectPosition), 3},
    {"worldPosition", offsetof(ShadeSample, worldPosition), 3},
    {"geometricNormal", offsetof(ShadeSample, geometricNormal), 3},
    {"raySource", offsetof(ShadeSample, raySource), 3},
    {"cosine", offsetof(ShadeSample, cosine), 1},
    {"objectTransform", offsetof(ShadeSample, objectTransform), 9},
    {"normal", offsetof(ShadeSample, normal), 3},
    {"color", offsetof(ShadeSample, color), 3},
    {"luminosity", offsetof(ShadeSample, luminosity), 1},
    {"diffuse", offsetof(ShadeSample, diffuse), 1},
    {"specular", offsetof(ShadeSample, specular), 1},
    {"mirror", offsetof(ShadeSample, mirror), 1},
    {"transparency", offsetof(ShadeSample, transparency), 1},
};

std::string doubles(const unsigned char *base, const Field &field) {
    std::string text;
    for (int i = 0; i < field.count; ++i) {
        double value;
        // Copied out byte by byte because the base is a plain byte pointer; %.17g has enough
        // digits to tell any two different finite doubles apart.
        memcpy(&value, base + field.offset + i * sizeof(double), sizeof value);
        text += (i ? "," : "") + format("%.17g", value);
    }
    return field.count > 1 ? "(" + text + ")" : text;
}

// Compares bytes, not numbers, so a NaN equals an identical NaN, while 0 and -0 count as
// different. The first field that differs is described, and an empty text means there was none.
std::string fieldsDifference(const unsigned char *a, const unsigned char *b, const Field *fields,
                             size_t count) {
    for (size_t f = 0; f < count; ++f)
        if (memcmp(a + fields[f].offset, b + fields[f].offset, fields[f].count * sizeof(double)) !=
            0)
            return format("%s %s, then %s", fields[f].name, doubles(a, fields[f]).c_str(),
                          doubles(b, fields[f]).c_str());
    return std::string();
}

}  // namespace

// Compares member by member and not the record as a whole, so padding bytes cannot cause a
// difference. The doubles come first, then the ids, then the host's context and callbacks; an
// empty text means all of them match.
std::string sampleDifference(const ShadeSample &a, const ShadeSample &b) {
    const unsigned char *x = reinterpret_cast<const unsigned char *>(&a);
    const unsigned char *y = reinterpret_cast<const unsigned char *>(&b);
    std::string text =
        fieldsDifference(x, y, kSampleFields, sizeof kSampleFields / sizeof kSampleFields[0]);
    if (!text.empty()) return text;
    if (a.objectId != b.objectId)
        return format("objectId %llu, then %llu", static_cast<unsigned long long>(a.objectId),
                      static_cast<unsigned long long>(b.objectId));
    if (a.polygonIndex != b.polygonIndex)
        return format("polygonIndex %d, then %d", a.polygonIndex, b.polygonIndex);
    if (a.hostContext != b.hostContext || a.illuminate != b.illuminate || a.rayCast != b.rayCast)
        return "the host's context and callbacks";
    return std::string();
}

// Looks at the two positions only; another member of the record would not be compared.
std::string pointDifference(const DisplaceSample &a, const DisplaceSample &b) {
    static const Field fields[] = {
        {"objectPosition", offsetof(DisplaceSample, objectPosition), 3},
        {"deformedPosition", offsetof(DisplaceSample, deformedPosition), 3}};
    return fieldsDifference(reinterpret_cast<const unsigned char *>(&a),
                            reinterpret_cast<const unsigned char *>(&b), fields, 2);
}

// ---- Passes --------------------------------------------------------------

struct Passes::Server {
    Subject subject;
    std::vector<std::pair<ItemId, void *>> instances;
    Guarded<DisplaceSample> point;
    Server(const Module &module, const ServerInfo &info, Host &host, const std::string &check)
        : subject(module, info, host, check) {}
};

// Activation comes before the first create(), since that is what fills the handler table. The
// scene must already be in the host, because instances are made only for the objects present now.
Passes::Passes(const Module &module, Host &host, const std::string &check) : host_(host) {
    for (const ServerInfo &info : module.servers()) {
        if (info.className != ZK_CLASS_DISPLACEMENT_HANDLER) continue;
        auto server = std::make_unique<Server>(module, info, host, check);
        server->subject.activate();
        for (const Object &object : host.scene().objects)
            server->instances.push_back({object.id, server->subject.create(object.id)});
        servers_.push_back(std::move(server));
    }
}

// Instances are destroyed while their Subject is still alive, as the members are released only
// after this body has run.
Passes::~Passes() {
    for (auto &server : servers_)
        for (auto &entry : server->instances) server->subject.destroy(entry.second);
}

// Plays one frame: for each instance beginPass() once, then each point of its object in order.
// What the module writes into a point is not read back.
void Passes::frame() {
    for (auto &server : servers_)
        for (auto &entry : server->instances) {
            // Objects are looked up by id in each frame, so a scene changed since construction is
            // used as it now stands, and an instance whose object is gone is skipped.
            const Object *object = host_.scene().object(entry.first);
            if (!object) continue;
            server->subject.beginPass(entry.second, object->id);
            const std::vector<Vec3> &deformed = object->deformedPoints();
            // Both point lists are read with the same index, so the deformed one must be at least
            // as long as the original.
            for (size_t i = 0; i < object->points.size(); ++i) {
                DisplaceSample sample;
                for (int k = 0; k < 3; ++k) {
                    sample.objectPosition[k] = object->points[i][k];
                    sample.deformedPosition[k] = deformed[i][k];
                }
                server->subject.displace(entry.second, server->point.place(sample));
            }
        }
}

}  // namespace zkhost::validate
