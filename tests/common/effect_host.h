// The stand-in host (zkhostlib) for tests that call an effect's functions
// directly instead of through its module file: while an EffectHost lives,
// the frame's module-wide lookup answers through it, as after activation.
#ifndef ZK_TESTS_EFFECT_HOST_H
#define ZK_TESTS_EFFECT_HOST_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "zk/frame.h"
#include "zkhost/host.h"
#include "zkhost/json.h"
#include "zkhost/panel.h"
#include "zkhost/sample.h"
#include "zkhost/scene.h"
#include "zkhost/stream.h"

namespace testhost {

class EffectHost : public zkhost::Host {
  public:
    EffectHost() { zk::moduleLookup = lookup(); }
    ~EffectHost() {
        EXPECT_EQ(envelopes().live(), 0) << "envelope(s) never released";
        for (const zkhost::PanelRecord &p : panels().panels())
            EXPECT_TRUE(!checkLookupOnAdd || p.controls.empty() ||
                        p.lookupAtFirstControl == lookup())
                << "panel \"" << p.title << "\": hostLookup not set before the first control";
        EXPECT_EQ(panels().scriptError(), "");
        zk::moduleLookup = nullptr;
    }
    // A module hands the host's lookup to the panel services before its
    // first control; off for tests that drive the services themselves.
    bool checkLookupOnAdd = true;
    std::vector<zkhost::Light> &lights() { return scene().lights; }

    // From now on "LW Item Info" answers null for an item whose name is
    // empty, as a host that leaves an item unnamed does.
    void unnamedAsNull() {
        static ItemInfo table;
        static const char *(*named)(ItemId);
        table = *static_cast<ItemInfo *>(global(ZK_GLOBAL_ITEM_INFO));
        named = table.name;
        table.name = [](ItemId id) -> const char * {
            const char *name = named(id);
            return name && *name ? name : nullptr;
        };
        addGlobal(ZK_GLOBAL_ITEM_INFO, &table);
    }

    // Puts `object` into the scene, replacing one of the same id as a host
    // whose mesh was edited: handles a module holds answer the new geometry.
    zkhost::Object &setObject(zkhost::Object object) {
        const ItemId id = object.id;
        for (zkhost::Object &o : scene().objects) {
            if (o.id != id) continue;
            o = std::move(object);
            objects().rebuild(id);
            return o;
        }
        scene().objects.push_back(std::move(object));
        return scene().objects.back();
    }
    zkhost::Object &object(ItemId id) {
        for (zkhost::Object &o : scene().objects)
            if (o.id == id) return o;
        ADD_FAILURE() << "no object " << id;
        static zkhost::Object none;
        return none;
    }

    // The newest panel, and a control of it as it was shown ("LABEL#n" for
    // the n-th of a label); a test failure if there is none.
    const zkhost::PanelRecord &panel() {
        static const zkhost::PanelRecord none;
        if (panels().panels().empty()) {
            ADD_FAILURE() << "no panel was created";
            return none;
        }
        return panels().panels().back();
    }
    const zkhost::ControlRecord &control(const std::string &label, int nth = 1) {
        int seen = 0;
        for (const zkhost::ControlRecord &c : panel().controls)
            if (c.label == label && ++seen == nth) return c;
        ADD_FAILURE() << "no control labelled \"" << label << "\" (#" << nth << ")";
        static const zkhost::ControlRecord none;
        return none;
    }
    // A control's value when its panel opened: an integer, [a, b, c] or a
    // number.
    const zkhost::Json &shown(const std::string &label, int nth = 1) {
        return control(label, nth).valueAtOpen;
    }
};

// A user who makes `user`'s edits and then closes with Cancel.
inline zkhost::ScriptedUser cancelled(zkhost::ScriptedUser user = {}) {
    user.ok = false;
    return user;
}

// A zeroed shading sample whose host callbacks answer from the host's scene.
struct Sample {
    explicit Sample(zkhost::Host &host) : context(host.scene()) {
        memset(&s, 0, sizeof s);
        context.attach(s);
    }
    Sample(const Sample &) = delete;
    Sample &operator=(const Sample &) = delete;
    ShadeSample *get() {
        context.attach(s);
        return &s;
    }
    int count(const char *op) const;
    const zkhost::Json &call(size_t i) const { return context.calls.at(i); }

    ShadeSample s;
    zkhost::SampleContext context;
};

inline zkhost::IlluminateAnswer reaches(int result, zkhost::Vec3 direction, zkhost::Vec3 color) {
    zkhost::IlluminateAnswer a;
    a.result = result;
    a.direction = direction;
    a.color = color;
    return a;
}

// An object of the scene with its rest points, polygons and (if any)
// deformed points.
inline zkhost::Object object(ItemId id, std::vector<zkhost::Vec3> points,
                             std::vector<std::vector<int>> polygons,
                             std::vector<zkhost::Vec3> deformed = {}) {
    zkhost::Object o;
    o.name = "object" + std::to_string(id);
    o.id = id;
    o.points = std::move(points);
    o.polygons = std::move(polygons);
    o.deformed = std::move(deformed);
    return o;
}

// The samples of one displacement pass over an object, point by point.
inline std::vector<DisplaceSample> displaceSamples(const zkhost::Object &o) {
    std::vector<DisplaceSample> out;
    const std::vector<zkhost::Vec3> &deformed = o.deformedPoints();
    for (size_t i = 0; i < o.points.size(); ++i) {
        DisplaceSample s;
        memset(&s, 0, sizeof s);
        for (int k = 0; k < 3; ++k) {
            s.objectPosition[k] = o.points[i][static_cast<size_t>(k)];
            s.deformedPosition[k] = deformed[i][static_cast<size_t>(k)];
        }
        out.push_back(s);
    }
    return out;
}

// What one save call wrote: the state and each write as passed.
struct Saved {
    zkhost::State state;
    std::vector<std::string> writes;
    std::vector<std::string> lines() const { return state.lines(); }
    const std::string &bytes() const { return state.data; }
};
template <class Save, class Instance>
Saved save(Save saveFunction, Instance *instance, zkhost::Encoding encoding) {
    zkhost::StateWriter writer(encoding);
    saveFunction(instance, writer.stream());
    return Saved{writer.state(), writer.calls()};
}
inline zkhost::State text(const std::vector<std::string> &lines) {
    return zkhost::State::fromLines(lines);
}
inline zkhost::State binary(std::string bytes) {
    zkhost::State state;
    state.encoding = zkhost::Encoding::Binary;
    state.data = std::move(bytes);
    return state;
}

inline zkhost::Light light(const std::string &name, ItemId id, int type, zkhost::Vec3 position,
                           zkhost::Vec3 direction, zkhost::Vec3 color, int flags = 0) {
    zkhost::Light l;
    l.name = name;
    l.id = id;
    l.type = type;
    l.position = position;
    l.direction = direction;
    l.color = color;
    l.flags = flags;
    return l;
}

// How many calls of `op` ("illuminate", "rayCast") a sample context recorded.
inline int calls(const zkhost::Json &calls, const char *op) {
    int n = 0;
    for (const auto &call : calls) n += call.at("op") == op ? 1 : 0;
    return n;
}

inline int Sample::count(const char *op) const { return calls(context.calls, op); }

// The big-endian words of binary state.
inline std::string intWord(int32_t value) {
    uint32_t w = static_cast<uint32_t>(value);
    std::string s(4, '\0');
    for (size_t i = 0; i < 4; ++i) s[i] = static_cast<char>((w >> (24 - 8 * i)) & 0xff);
    return s;
}
inline std::string floatWord(float value) {
    uint32_t w;
    memcpy(&w, &value, 4);
    return intWord(static_cast<int32_t>(w));
}

}  // namespace testhost

#endif
