// Tiny stand-ins for the host tables the frame and shader tests need: a
// scene of lights behind "LW Item Info" / "LW Light Info 2", a lookup that
// can withhold globals and counts lookups, memory streams and a scripted
// panel plug-in.
#ifndef ZK_TESTS_FAKE_HOST_H
#define ZK_TESTS_FAKE_HOST_H

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "zk/host.h"
#include "zk/panel.h"

namespace fake {

struct Light {
    std::string name;
    ItemId id;
    int type;
    double position[3];
    double forward[3];
    double color[3];
    int flags;
};

struct PanelHost;

// One host at a time; install() makes it the module's lookup.
struct Host {
    std::vector<Light> lights;
    std::set<std::string> withheld;
    int lookups = 0;
    std::vector<std::pair<std::string, std::string>> messages;
    std::vector<double> paramTimes;  // times passed to ItemInfo.param
    PanelHost *panels = nullptr;

    Host();
    ~Host();
    void install();  // sets zk::moduleLookup
    static GlobalLookup lookup;
    const Light *find(ItemId id) const;
};

// Streams in memory, both encodings.
struct SaveBuffer {
    int encoding;
    std::vector<std::string> writes;  // each write call's bytes as passed
    SaveStream stream;
    explicit SaveBuffer(int enc);
    const SaveStream *get();                 // the stream, pointing at this buffer
    std::string bytes() const;               // binary: all bytes
    std::vector<std::string> lines() const;  // text: each write up to its zero
};

struct LoadBuffer {
    int encoding;
    std::string bytes;               // binary data
    std::vector<std::string> lines;  // text data
    size_t at = 0;
    // Lets a test misbehave like a careless host: fill the whole buffer
    // with the line and then junk, no terminator, and report only the
    // line's bytes (at most the asked length) delivered.
    bool unterminated = false;
    LoadStream stream;
    explicit LoadBuffer(int enc);
    const LoadStream *get();  // the stream, pointing at this buffer
    static LoadBuffer text(std::vector<std::string> lines);
    static LoadBuffer binary(std::string bytes);
};

// A scripted panel plug-in.  Controls are placed one below the other at
// x 10, rows 30 apart; text is 8 pixels a character.
struct Control {
    PanelControl base;
    std::string type, label;
    ControlDesc desc;
    std::vector<std::string> items;  // popup items copied at creation
    int x = 10, y = 0;
    PanelValue value;
    PanelValue shown;                        // value when the panel opened
    std::vector<std::pair<int, int>> moves;  // (attribute, value) set on x/y
};

struct PanelHost {
    PanelServices services;
    DrawFuncs draw;
    std::string title;
    bool created = false, destroyed = false, failCreate = false;
    int openFlags = -1;
    GlobalLookup lookupAtFirstAdd = nullptr;
    std::vector<std::unique_ptr<Control>> controls;
    bool confirm = true;
    std::function<void(PanelHost &)> user;  // edits made while open
    PanelHost();
    Control *byLabel(const std::string &label);
};

}  // namespace fake

#endif
