// A scripted panel plug-in.  Controls are placed one below the other at
// x 10, rows 30 apart from y `top`; text is `charWidth` pixels a character.
#ifndef ZK_TESTS_SUPPORT_PANELS_H
#define ZK_TESTS_SUPPORT_PANELS_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zk/host.h"
#include "zk/panel.h"

namespace support {

struct Control {
    PanelControl base;
    std::string type, label;
    ControlDesc desc;
    std::vector<std::string> items;  // popup items copied at creation
    int x = 10, y = 0;
    PanelValue value;
    PanelValue shown;                        // value when the panel opened
    std::vector<std::pair<int, int>> moves;  // (attribute, value) set on x/y
    intptr_t userData = 0;
    intptr_t event = 0;
    void press();  // calls the control's event with its user data
};

struct Panels {
    PanelServices services;  // first: the module's services pointer is ours
    DrawFuncs draw;
    std::string title;
    int created = 0, destroyed = 0, openFlags = -1;
    bool failCreate = false;
    bool confirm = true;  // the user closes with OK
    int charWidth = 8;
    int top = 0;
    GlobalLookup lookupAtFirstAdd = nullptr;
    // A module must hand over the host's lookup before its first control;
    // off for tests that drive the services directly.
    bool checkLookupOnAdd = true;
    std::vector<std::unique_ptr<Control>> controls;  // of the newest panel
    std::function<void(Panels &)> user;              // edits made while open
    Panels();
    Panels(const Panels &) = delete;
    Panels &operator=(const Panels &) = delete;
    Control *find(const std::string &label, int nth = 0);  // null if none
    Control &operator[](const std::string &label);         // a test failure if none
    Control &byLabel(const std::string &label, int nth = 0);
    bool has(const std::string &label) { return find(label) != nullptr; }
};

}  // namespace support

#endif
