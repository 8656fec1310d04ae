// A small stand-in host for the shader unit tests: a scene of lights behind
// the host globals (any of which can be withheld), "LW Scene Info 2", an
// envelope service that counts live envelopes, memory streams, scripted
// illuminate / rayCast answers and a scripted panel plug-in.
#ifndef ZK_TESTS_SHADE_HOST_H
#define ZK_TESTS_SHADE_HOST_H

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zk/host.h"
#include "zk/panel.h"

namespace shadehost {

struct Light {
    std::string name;
    ItemId id;
    int type;
    double position[3];
    double forward[3];
    double color[3];
    int flags;
};

struct Envelope {
    std::vector<std::pair<double, double>> keys;  // (time, value)
};

struct Control {
    PanelControl base;
    std::string type, label;
    ControlDesc desc;
    std::vector<std::string> items;
    int x = 10, y = 0;
    PanelValue value;
    PanelValue shown;  // value when the panel opened
    intptr_t userData = 0;
    intptr_t event = 0;
    void press();  // calls the control's event with its user data
};

struct Panels {
    PanelServices services;
    DrawFuncs draw;
    std::string title;
    int created = 0, destroyed = 0, openFlags = -1;
    bool failCreate = false;
    bool confirm = true;
    std::vector<std::unique_ptr<Control>> controls;
    std::function<void(Panels &)> user;  // what the user does while it is open
    Panels();
    Control &operator[](const std::string &label);
    bool has(const std::string &label) const;
};

// One host at a time: the constructor installs it as zk::moduleLookup.
struct Host {
    std::vector<Light> lights;
    std::set<std::string> withheld;
    uint32_t renderOptions = 7;
    int lookups = 0;
    std::vector<std::pair<std::string, std::string>> messages;

    // Envelope service behaviour.
    bool envelopeCreateFails = false;
    std::vector<Envelope *> live;                     // envelopes made and not destroyed
    int editAnswer = 0;                               // what edit returns
    std::vector<std::pair<double, double>> editKeys;  // keys edit leaves
    std::vector<double> evaluatedAt;

    Panels panels;

    Host();
    ~Host();
    static GlobalLookup lookup;
    const Light *find(ItemId id) const;
};

// Sample with scripted host answers and a record of the calls made.
struct Illumination {
    int result;
    double direction[3];
    double color[3];
};

struct Sample {
    ShadeSample s;
    std::vector<Illumination> illuminate;  // in call order, the last repeats
    std::vector<double> rayCast;           // likewise; none scripted: -1
    struct Call {
        std::string op;
        ItemId light;
        double position[3];
        double direction[3];
    };
    std::vector<Call> calls;
    Sample();
    ShadeSample *get();  // the record, its context pointing here
    int count(const std::string &op) const;
};

struct SaveBuffer {
    SaveStream stream;
    std::string bytes;
    std::vector<std::string> lines;
    explicit SaveBuffer(int encoding);
    const SaveStream *get();
};

struct LoadBuffer {
    LoadStream stream;
    std::string bytes;
    std::vector<std::string> lines;
    size_t at = 0;
    explicit LoadBuffer(const SaveBuffer &saved);
    static LoadBuffer text(std::vector<std::string> lines);
    static LoadBuffer binary(std::string bytes);
    const LoadStream *get();

  private:
    LoadBuffer(int encoding);
};

// Big-endian words as the binary stream holds them.
std::string floatWord(float value);
std::string intWord(int32_t value);

}  // namespace shadehost

#endif
