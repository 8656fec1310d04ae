// The checks of a server's instances on their own: activation, create and
// destroy, stored state, copy.
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "checks.h"

namespace zkhost::validate {
namespace {

// Names one entry of a handler table by its byte offset, so the same checks can read either table
// type as raw bytes. The name only serves the failure messages.
struct Slot {
    const char *name;
    size_t offset;
};

// Slots that must be filled under both accepted versions. describe is kept apart below because
// version 1 has to leave it alone.
const std::vector<Slot> kShaderSlots = {
    {"create", offsetof(HandlerTable, create)},
    {"destroy", offsetof(HandlerTable, destroy)},
    {"copy", offsetof(HandlerTable, copy)},
    {"load", offsetof(HandlerTable, load)},
    {"save", offsetof(HandlerTable, save)},
    {"init", offsetof(HandlerTable, init)},
    {"cleanup", offsetof(HandlerTable, cleanup)},
    {"prepareFrame", offsetof(HandlerTable, prepareFrame)},
    {"evaluate", offsetof(HandlerTable, evaluate)},
    {"flags", offsetof(HandlerTable, flags)},
};
const Slot kShaderDescribe = {"describe", offsetof(HandlerTable, describe)};

// The displacement table has no init or cleanup entry, which is why callers ask displacement()
// before they use those two.
const std::vector<Slot> kDisplacementSlots = {
    {"create", offsetof(DisplacementHandlerTable, create)},
    {"destroy", offsetof(DisplacementHandlerTable, destroy)},
    {"copy", offsetof(DisplacementHandlerTable, copy)},
    {"load", offsetof(DisplacementHandlerTable, load)},
    {"save", offsetof(DisplacementHandlerTable, save)},
    {"prepareFrame", offsetof(DisplacementHandlerTable, prepareFrame)},
    {"evaluate", offsetof(DisplacementHandlerTable, evaluate)},
    {"flags", offsetof(DisplacementHandlerTable, flags)},
};
const Slot kDisplacementDescribe = {"describe", offsetof(DisplacementHandlerTable, describe)};
// Must stay untouched under versions 1 and 2 alike, unlike the last slot, which version 2 has to
// fill.
const Slot kDisplacementReserved = {"the reserved slot",
                                    offsetof(DisplacementHandlerTable, reserved10)};
const Slot kDisplacementIdle = {"the last slot", offsetof(DisplacementHandlerTable, idle)};

// A non-zero fill, so that a module writing zeros over a slot is noticed just like one writing a
// pointer.
constexpr unsigned char kSentinel = 0xA5;

// Shader flag bits the interface defines.
constexpr unsigned kShaderFlagBits = ZK_SHADE_NORMAL | ZK_SHADE_COLOR | ZK_SHADE_LUMINOSITY |
                                     ZK_SHADE_DIFFUSE | ZK_SHADE_SPECULAR | ZK_SHADE_TRANSPARENCY;

// True only while every byte of the pointer-sized slot still holds the fill, so a single changed
// byte counts as a write.
bool isSentinel(const unsigned char *table, const Slot &slot) {
    for (size_t i = 0; i < sizeof(void *); ++i)
        if (table[slot.offset + i] != kSentinel) return false;
    return true;
}

void markSentinel(unsigned char *table, const Slot &slot) {
    memset(table + slot.offset, kSentinel, sizeof(void *));
}

// The pointer is copied out with memcpy because the table is a plain byte array here, not an
// object of the table's type.
bool isNull(const unsigned char *table, const Slot &slot) {
    void *value;
    memcpy(&value, table + slot.offset, sizeof value);
    return value == nullptr;
}

const char *encodingWord(Encoding encoding) { return encodingName(encoding); }

// Saves are taken in this order wherever both encodings are compared.
const Encoding kEncodings[] = {Encoding::Text, Encoding::Binary};

// An empty scene gives id 0, so instances can still be created when the random scene holds no
// object.
ItemId firstObject(const Host &host) {
    return host.scene().objects.empty() ? 0 : host.scene().objects.front().id;
}

}  // namespace

// Works on the bare table and calls none of the handlers, so an empty scene is enough. Refused
// versions come first and must write nothing; accepted ones must fill exactly the slots their
// version offers.
void checkActivation(CheckContext &c) {
    Host *host = &useScene(c, Scene());
    Subject subject(c.module, c.server, *host, c.check);
    const bool displacement = subject.displacement();
    const size_t size = displacement ? sizeof(DisplacementHandlerTable) : sizeof(HandlerTable);
    // Large enough for either table type; only the first size bytes are filled and compared.
    unsigned char table[sizeof(DisplacementHandlerTable) + sizeof(HandlerTable)];

    for (int version : {0, 3, -1, 1000000}) {
        note("version %d", version);
        // Refilled for each version, so a stray write is reported with the version that caused it.
        memset(table, kSentinel, size);
        int status = subject.activateInto(version, table);
        if (status != 1)
            fail(format("activation with version %d answered %d (1: unsupported expected)", version,
                        status));
        // The whole table is compared, not just the named slots, so a write between or behind them
        // shows too.
        for (size_t i = 0; i < size; ++i)
            if (table[i] != kSentinel)
                fail(
                    format("activation with version %d was refused but changed the table at "
                           "byte %zu",
                           version, i));
    }

    const std::vector<Slot> &required = displacement ? kDisplacementSlots : kShaderSlots;
    const Slot &describe = displacement ? kDisplacementDescribe : kShaderDescribe;
    for (int version : {1, 2}) {
        note("version %d", version);
        // Zero means "must be filled" here and the sentinel means "must stay untouched". A
        // required slot the module forgets therefore stays null and is caught below.
        memset(table, 0, size);
        // Under version 2 describe stays zero instead, so leaving it out shows as null.
        if (version == 1) markSentinel(table, describe);
        if (displacement) {
            markSentinel(table, kDisplacementReserved);
            if (version == 1) markSentinel(table, kDisplacementIdle);
        }
        int status = subject.activateInto(version, table);
        if (status != 0)
            fail(format("activation with version %d answered %d (0: accepted expected)", version,
                        status));
        // Tests for null only; the pointers themselves get called in the other checks.
        for (const Slot &slot : required)
            if (isNull(table, slot))
                fail(format("activation with version %d left %s empty", version, slot.name));
        if (version == 1 && !isSentinel(table, describe))
            fail("activation with version 1 filled describe, which only version 2 offers");
        if (version == 2 && isNull(table, describe))
            fail("activation with version 2 left describe empty");
        if (displacement && !isSentinel(table, kDisplacementReserved))
            fail(format("activation with version %d changed the reserved slot", version));
        if (displacement && version == 1 && !isSentinel(table, kDisplacementIdle))
            fail("activation with version 1 filled the last slot, which only version 2 fills");
        if (displacement && version == 2 && isNull(table, kDisplacementIdle))
            fail("activation with version 2 left the last slot empty");
    }
    c.detail =
        "versions 0, 3, -1 and 1000000 refused with 1, table untouched; 1 and 2 accepted; "
        "describe only with 2";
}

// Takes one instance as the yardstick, then holds many at once against it. Fresh instances must
// not differ in describe text or flags, and create must not hand out an instance that is still
// alive.
void checkLifecycle(CheckContext &c) {
    Host *host = &useScene(c, randomScene(c.rng, c.level()));
    Subject subject(c.module, c.server, *host, c.check);
    subject.activate();
    Pool pool(subject);
    const ItemId object = firstObject(*host);

    note("one instance");
    void *one = pool.create(object);
    const std::string text = subject.describe(one);
    const unsigned flags = subject.flags(one);
    // Asked twice without a change in between, so a reading that alters the instance or depends on
    // leftover data shows up.
    if (subject.describe(one) != text) fail("describe gives another text when called again");
    if (subject.flags(one) != flags) fail("flags gives another word when called again");
    // Only the shader flag bits are known here, so a displacement server's flags are checked for
    // being stable but not for their bits.
    if (!subject.displacement() && (flags & ~kShaderFlagBits))
        fail(format("flags 0x%X has bits no shader flag defines (0x%X)", flags,
                    flags & ~kShaderFlagBits));
    pool.destroy(one);

    // Grows with the level up to a cap: level 1 gives 8 instances, level 15 gives 64, and higher
    // levels stay at 64.
    const int many = static_cast<int>(std::min<long>(4 + 4L * c.level(), 64));
    std::vector<void *> alive;
    for (int i = 0; i < many; ++i) {
        note("instance %d of %d alive at once", i + 1, many);
        void *instance = pool.create(object);
        // Compared with live instances only. The address of the one destroyed above may rightly
        // come back.
        if (std::find(alive.begin(), alive.end(), instance) != alive.end())
            fail("create returned an instance that is still alive");
        alive.push_back(instance);
        if (subject.describe(instance) != text)
            fail(format("fresh instance %d describes itself as \"%s\", the first as \"%s\"", i + 1,
                        subject.describe(instance).c_str(), text.c_str()));
        if (subject.flags(instance) != flags)
            fail(format("fresh instance %d has flags 0x%X, the first 0x%X", i + 1,
                        subject.flags(instance), flags));
    }
    // Destroyed in an order of their own, never the order of creation.
    std::vector<void *> order = alive;
    // A Fisher-Yates shuffle from the back: position i - 1 trades places with one at or before it,
    // so order stays a permutation and each instance is destroyed exactly once.
    for (size_t i = order.size(); i > 1; --i)
        std::swap(order[i - 1], order[c.rng.below(static_cast<uint32_t>(i))]);
    // A shuffle can end where it began. The instances are distinct, so reversing them then gives a
    // different order.
    if (order == alive) std::reverse(order.begin(), order.end());
    for (size_t i = 0; i < order.size(); ++i) {
        note("destroying %zu of %zu", i + 1, order.size());
        pool.destroy(order[i]);
    }
    // The extra one is the single instance destroyed before the batch.
    c.figures["instances"] = many + 1;
    c.detail = format(
        "1, then %d alive at once and destroyed out of order; describe \"%s\", "
        "flags 0x%X",
        many, text.c_str(), flags);
}

// Fresh saves must load back to the same bytes at once. Saves made after random records get one
// extra round to settle, for the reason given further down.
void checkState(CheckContext &c) {
    Host *host = &useScene(c, randomScene(c.rng, c.level()));
    Subject subject(c.module, c.server, *host, c.check);
    subject.activate();
    Pool pool(subject);
    const ItemId object = firstObject(*host);

    note("fresh instance");
    const std::vector<State> fresh = freshSaves(subject);
    for (const State &saved : fresh) {
        note("fresh %s save", encodingWord(saved.encoding));
        State again = resaved(subject, pool, saved, saved.encoding);
        if (again.data != saved.data)
            fail(format("a fresh instance's %s save does not load back: %s",
                        encodingWord(saved.encoding), difference(saved, again).c_str()));
    }

    // A record out of what the module's own settings can hold (an integer
    // field loaded as 2147483600, which its save rounds to 2^31 and its next
    // load cannot hold) may lose that value in one more round; from there
    // on its saves must load back unchanged.
    const long records = c.count();
    // tried counts records, while late counts saves that needed the extra round. One record can
    // add two to late, one for each encoding.
    long tried = 0, late = 0;
    std::string firstLate;
    for (long i = 0; i < records; ++i)
        for (const State &base : fresh) {
            // The record is built from the fresh save of the same encoding, so each round tries
            // one record per fresh save.
            const State record = base.encoding == Encoding::Text
                                     ? randomTextRecord(c.rng, c.level(), {base})
                                     : randomBinaryRecord(c.rng, c.level(), {base});
            note("random %s record %ld of %ld", encodingWord(base.encoding), i + 1, records);
            ++tried;
            void *instance = pool.create(object);
            subject.load(instance, record);
            // The results are not looked at; the calls have to cope with whatever state the random
            // record left behind.
            subject.describe(instance);
            subject.flags(instance);
            // Both encodings are saved whichever one the record came in, so a value that survives
            // only one of them is found.
            for (Encoding encoding : kEncodings) {
                State first = subject.save(instance, encoding);
                State second = resaved(subject, pool, first, encoding);
                // Equal bytes mean the save is settled and no third round is needed.
                if (second.data == first.data) continue;
                State third = resaved(subject, pool, second, encoding);
                // Bytes A, B, B pass and count as late; A, B, C fail. The message shows the step
                // from A to B, where the change began.
                if (third.data != second.data)
                    fail(format("after a load of %s, the %s save does not load back: %s",
                                describeState(record).c_str(), encodingWord(encoding),
                                difference(first, second).c_str()));
                if (late++ == 0)
                    firstLate =
                        format("%s %s", encodingWord(encoding), difference(first, second).c_str());
            }
            pool.destroy(instance);
        }
    c.figures["records"] = tried;
    c.detail = format(
        "fresh saves load back in both encodings; %ld random records loaded, "
        "saved, loaded and saved again to the same bytes",
        tried);
    if (late) {
        c.figures["settledLate"] = late;
        c.detail +=
            format(" (%ld only from the second save on; first: %s)", late, firstLate.c_str());
    }
}

namespace {

// Is the instance still sound?  It saves what it saved before and runs a
// frame without harm.
void soundness(CheckContext &c, Subject &subject, void *instance, const std::vector<State> &saves,
               const char *which) {
    // saves were taken while both instances were alive. Other bytes now mean the survivor leaned
    // on something that was destroyed with its partner.
    for (const State &saved : saves) {
        State again = subject.save(instance, saved.encoding);
        if (again.data != saved.data)
            fail(format("after the %s was destroyed, the other saves other %s bytes: %s", which,
                        encodingWord(saved.encoding), difference(saved, again).c_str()));
    }
    subject.describe(instance);
    subject.flags(instance);
    Host &host = subject.host();
    if (subject.displacement()) {
        for (const Object &object : host.scene().objects) {
            Guarded<DisplaceSample> point;
            // The pass is begun for each object before its points are displaced, and once more for
            // the next object.
            subject.beginPass(instance, object.id);
            for (const Vec3 &p : object.points) {
                DisplaceSample sample;
                // Both positions start at the object's own point, as if nothing had displaced it
                // yet.
                for (int k = 0; k < 3; ++k)
                    sample.objectPosition[k] = sample.deformedPosition[k] = p[k];
                subject.displace(instance, point.place(sample));
            }
        }
        return;
    }
    shadeOrdinarySamples(subject, instance, c.rng, host.scene().frame, host.scene().time);
}

}  // namespace

// Runs one small frame in the order the handlers expect: init, prepareFrame, four evaluations,
// cleanup. An instance from checkCopy may have had init called already, so this can be its second.
void shadeOrdinarySamples(Subject &subject, void *instance, Rng &rng, int frame, double time) {
    subject.init(instance);
    subject.prepareFrame(instance, frame, time);
    Guarded<ShadeSample> slot;
    SampleHost answers;
    for (int i = 0; i < 4; ++i) {
        ShadeSample sample;
        // Cleared first, so a field that ordinarySample does not set is zero rather than leftover
        // stack bytes.
        memset(&sample, 0, sizeof sample);
        HostAnswers scripted;
        ordinarySample(rng, subject.host().scene(), sample, scripted);
        ShadeSample *placed = slot.place(sample);
        // Attached to the placed sample, since that is the one evaluate receives. scripted lives
        // until the end of this pass, past the call that needs it.
        answers.attach(*placed, scripted);
        subject.evaluate(instance, placed);
    }
    subject.cleanup(instance);
}

// Copies one instance onto another, compares their saves, then destroys one of the two and tests
// the other. Blocks shared instead of duplicated would show in that last step.
void checkCopy(CheckContext &c) {
    Host *host = &useScene(c, randomScene(c.rng, c.level()));
    Subject subject(c.module, c.server, *host, c.check);
    subject.activate();
    Pool pool(subject);
    const ItemId object = firstObject(*host);
    const std::vector<State> fresh = freshSaves(subject);

    const long rounds = c.count();
    for (long round = 0; round < rounds; ++round) {
        note("copy %ld of %ld", round + 1, rounds);
        void *source = pool.create(object);
        // The first round copies a fresh source, so plain defaults are covered even when the count
        // is 1. Later rounds load a random record first.
        if (round > 0) {
            const State &base = c.rng.pick(fresh);
            subject.load(source, base.encoding == Encoding::Text
                                     ? randomTextRecord(c.rng, c.level(), {base})
                                     : randomBinaryRecord(c.rng, c.level(), {base}));
        }
        void *destination = pool.create(object);
        // Either may hold blocks of its own already (a light list).
        if (!subject.displacement()) {
            // Two separate draws, so all four combinations can occur, including a destination
            // whose own blocks the copy has to replace.
            if (c.rng.chance(0.5)) subject.init(source);
            if (c.rng.chance(0.5)) subject.init(destination);
        }
        subject.copy(source, destination);
        std::vector<State> saves;
        for (Encoding encoding : kEncodings) {
            State from = subject.save(source, encoding), to = subject.save(destination, encoding);
            if (to.data != from.data)
                fail(format("the copy saves other %s bytes than its source: %s",
                            encodingWord(encoding), difference(from, to).c_str()));
            // Equal to the copy's bytes at this point, so the list serves as reference whichever
            // of the two survives.
            saves.push_back(from);
        }
        // Drawn at random because a copy may hold on to its source's blocks, or the source may
        // lose its own when the copy goes.
        const bool sourceFirst = c.rng.chance(0.5);
        note("copy %ld of %ld, %s destroyed first", round + 1, rounds,
             sourceFirst ? "source" : "copy");
        pool.destroy(sourceFirst ? source : destination);
        void *survivor = sourceFirst ? destination : source;
        soundness(c, subject, survivor, saves, sourceFirst ? "source" : "copy");
        // Destroying the survivor matters too: a block that both believed they owned would be
        // released a second time here.
        pool.destroy(survivor);
    }
    c.figures["copies"] = rounds;
    c.detail = format(
        "%ld copies save what their source saves; either destroyed first, the other "
        "saves the same, shades and is destroyed",
        rounds);
}

}  // namespace zkhost::validate
