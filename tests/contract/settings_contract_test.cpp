// Every effect against its own settings table: the table is the oracle.
// For each effect the suite derives from its rows what create, save, load
// of each stored form, copy and the options panel must do, and checks the
// effect through its handler and interface functions and the stand-in
// host.  What the rows say is pinned by stored-state fixtures of a probe
// state (tests/windows/fixtures/<server>.probe*.txt and .hex): every row's
// probe value follows from the row itself, so a row that moves, appears or
// changes its range changes those bytes.  The fixtures are rewritten, not
// compared, with ZK_UPDATE_FIXTURES=1 in the environment.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "deform.h"
#include "effect_host.h"
#include "field.h"
#include "lanry.h"
#include "orvel.h"
#include "softlight.h"
#include "transparent.h"
#include "velvet.h"
#include "zk/settings.h"
#include "zkhost/panel.h"
#include "zkhost/stream.h"

namespace {

using zk::Control;
using zk::Member;
using zk::Setting;
using zk::Settings;
using zkhost::Encoding;
using zkhost::State;

// How an effect's stored form is made: by the frame from its table, or by
// the effect itself as one text record (the Field's).
enum class Record { Table, OwnText };

// One entry drives each test of the suite. `displacement` decides which handler table is filled
// and called, so it must match the kind of plug-in the handler activates. `record` decides whether
// saved bytes are compared with a form built here from the rows, or pinned by the fixtures alone.
struct Effect {
    const char *name;
    const char *server;  // the fixtures' prefix
    const Settings &(*settings)();
    int (*activateHandler)(int, GlobalLookup, void *, void *);
    int (*activateInterface)(int, GlobalLookup, void *, void *);
    bool displacement;
    Record record;
    // Older fixtures of other values than the probe's, loaded as well.
    std::vector<const char *> olderFixtures;
};

// Found by the test framework through argument-dependent lookup, so a failing test prints the
// effect's name instead of the raw bytes of the struct.
void PrintTo(const Effect &e, std::ostream *out) { *out << e.name; }

// Names become suffixes of the test names, so they must be unique and made of letters and digits.
// `server` begins the fixture file names: changing it means renaming the effect's fixtures too.
const Effect kEffects[] = {
    {"ORVEL",
     "ZK_ORVEL",
     zk::orvelSettings,
     zk::activateOrvelHandler,
     zk::activateOrvelInterface,
     false,
     Record::Table,
     {}},
    {"Deform",
     "ZK_deform",
     zk::deformSettings,
     zk::activateDeformHandler,
     zk::activateDeformInterface,
     false,
     Record::Table,
     {}},
    {"Field",
     "ZK_field",
     zk::fieldSettings,
     zk::activateFieldHandler,
     zk::activateFieldInterface,
     true,
     Record::OwnText,
     {}},
    {"SoftLight",
     "ZK_SoftLight",
     zk::softLightSettings,
     zk::activateSoftLightHandler,
     zk::activateSoftLightInterface,
     false,
     Record::Table,
     {}},
    {"Velvet",
     "ZK_velvet",
     zk::velvetSettings,
     zk::activateVelvetHandler,
     zk::activateVelvetInterface,
     false,
     Record::Table,
     {}},
    {"Transparent",
     "ZK_transparent",
     zk::transparentSettings,
     zk::activateTransparentHandler,
     zk::activateTransparentInterface,
     false,
     Record::Table,
     {}},
    {"Lanry",
     "ZK_lanry",
     zk::lanrySettings,
     zk::activateLanryHandler,
     zk::activateLanryInterface,
     false,
     Record::Table,
     {"legacy.txt", "legacy.hex"}},
};

// Number of values a member holds. Any other kind of member gives 0, so the loops over components
// skip its row while the row keeps its index.
int components(Member m) {
    return m == Member::Real || m == Member::Integer           ? 1
           : m == Member::RealTriple || m == Member::IntTriple ? 3
                                                               : 0;
}
bool isInteger(Member m) { return m == Member::Integer || m == Member::IntTriple; }

// A row's value in the record, each component as a double.
double member(const void *instance, const Setting &s, int c) {
    // The offset counts bytes from the start of the instance, so `instance` must be the very
    // pointer the effect's create returned. Components lie side by side, 4 bytes apart for
    // integers and 8 for reals.
    const char *at = static_cast<const char *>(instance) + s.field.offset;
    if (isInteger(s.field.member)) {
        int32_t v;
        memcpy(&v, at + c * sizeof v, sizeof v);
        return v;
    }
    double v;
    memcpy(&v, at + c * sizeof v, sizeof v);
    return v;
}
// Inverse of `member`. An integer member drops the fraction of `value`, which must fit 32 bits,
// since the cast of a larger one is undefined.
void setMember(void *instance, const Setting &s, int c, double value) {
    char *at = static_cast<char *>(instance) + s.field.offset;
    if (isInteger(s.field.member)) {
        const int32_t v = static_cast<int32_t>(value);
        memcpy(at + c * sizeof v, &v, sizeof v);
    } else {
        memcpy(at + c * sizeof value, &value, sizeof value);
    }
}

// Item lists end with a null pointer; a null list counts as empty.
int itemCount(const char *const *items) {
    int n = 0;
    while (items && items[n]) ++n;
    return n;
}

// Row i's probe value: inside its control's range, exact in both encodings
// and apart from every other row's.  Fractions are in 64ths: even ones for
// the sliders, odd ones (below 1 for colours, above for the rest) for
// everything else; whole sliders take even numbers, whole colours odd ones.
double probe(const Setting &s, int i, int c) {
    // Counting from 1 keeps the first row off its minimum or zero, which could pass for a value
    // that was not written.
    const int k = i + 1;
    switch (s.control) {
        case Control::Percent:
        case Control::ComplementOfPercent:
        case Control::PercentOfComplement:
            // The stored fraction lies k/32 of the way through the percent range. With 0..100 and
            // k = 5 it is 500 / 3200 = 0.15625, or 10/64. Beyond k = 32 it would leave the range.
            return (32.0 * s.minimum + (s.maximum - s.minimum) * k) / 3200.0;
        case Control::Whole:
            // Dividing before doubling is what makes the offset even: 0..100 with k = 3 gives 300
            // / 64 = 4, hence 8.
            return s.minimum + 2 * ((s.maximum - s.minimum) * k / 64);
        case Control::Channels:
            // For k = 1 the channels are 3/64, 5/64 and 7/64. They stay below 1 as long as k + c
            // is at most 31.
            return (2 * (k + c) + 1) / 64.0;
        case Control::WholeChannels:
            // For k = 1 the channels are 17, 19 and 21. They fit a byte up to k = 15, whose last
            // channel is 245.
            return 2 * (8 * k + c) + 1;
        case Control::Real:
        case Control::RealTriple:
            // This is k + c/4 + 1/64, so k = 2 gives 2.015625, 2.265625 and 2.515625.
            return (64 * k + 16 * c + 1) / 64.0;
        case Control::Popup:
            // Wraps into the list, so with 4 items k = 5 picks item 1. The list must not be empty,
            // or this divides by zero.
            return k % itemCount(s.items);
        // SetUp gives the scene two lights, so 1 is a valid choice that differs from the first
        // entry.
        case Control::LightPopup:
        case Control::Switch:
            return 1;
        case Control::None:
            return isInteger(s.field.member) ? k : (64 * k + 16 * c + 33) / 64.0;
        case Control::Button:
            break;
    }
    return 0;
}

// Values by row and component.
using Values = std::vector<std::vector<double>>;

// The outer vector has an entry for every row, empty where the member holds no value, so an index
// into `Values` is also an index into the table. Integer initials are truncated as they would be
// in the record.
Values initialValues(const Settings &t) {
    Values v(static_cast<size_t>(t.count));
    for (int i = 0; i < t.count; ++i)
        for (int c = 0; c < components(t.rows[i].field.member); ++c)
            v[i].push_back(isInteger(t.rows[i].field.member)
                               ? static_cast<int32_t>(t.rows[i].initial[c])
                               : t.rows[i].initial[c]);
    return v;
}
Values probeValues(const Settings &t) {
    Values v(static_cast<size_t>(t.count));
    for (int i = 0; i < t.count; ++i)
        for (int c = 0; c < components(t.rows[i].field.member); ++c)
            v[i].push_back(probe(t.rows[i], i, c));
    return v;
}
// Reads the instance's memory directly, without going through save, so a wrong save cannot hide a
// wrong value in the record.
Values recordValues(const Settings &t, const void *instance) {
    Values v(static_cast<size_t>(t.count));
    for (int i = 0; i < t.count; ++i)
        for (int c = 0; c < components(t.rows[i].field.member); ++c)
            v[i].push_back(member(instance, t.rows[i], c));
    return v;
}
// `v` must have the shape the functions above build for the same table: one entry per row with a
// value per component. Nothing here checks it.
void setValues(const Settings &t, void *instance, const Values &v) {
    for (int i = 0; i < t.count; ++i)
        for (int c = 0; c < components(t.rows[i].field.member); ++c)
            setMember(instance, t.rows[i], c, v[i][c]);
}

// The stored forms written out here, word by word, from the rows.
struct Encoder {
    Encoding encoding;
    State state;
    explicit Encoder(Encoding e) : encoding(e) { state.encoding = e; }
    // Appends the high byte first whatever the machine's byte order: 0x01020304 becomes the bytes
    // 01 02 03 04.
    void word(uint32_t w) {
        for (int shift = 24; shift >= 0; shift -= 8) state.data += static_cast<char>(w >> shift);
    }
    // In text every word is a line of its own with a leading space, so 7 becomes " 7\n"; that
    // blank is part of the bytes compared.
    void integer(int32_t v) {
        if (encoding == Encoding::Binary) return word(static_cast<uint32_t>(v));
        state.data += " " + std::to_string(v) + "\n";
    }
    // Binary narrows to a 32-bit float and writes its bit pattern as a word; text keeps six
    // decimals. Either may lose precision, which `stored` reproduces for the expected values.
    void value(double v) {
        if (encoding == Encoding::Binary) {
            const float f = static_cast<float>(v);
            uint32_t w;
            memcpy(&w, &f, 4);
            return word(w);
        }
        char line[64];
        snprintf(line, sizeof line, " %f\n", v);
        state.data += line;
    }
};

// What reading back a value written in `encoding` gives.
double stored(Encoding encoding, double v) {
    if (encoding == Encoding::Binary) return static_cast<float>(v);
    char line[64];
    snprintf(line, sizeof line, "%f", v);
    return strtod(line, nullptr);
}

// Finds the row stored at `place` in the current or the older order, which may differ from the
// order of the table. Callers count places up from 0 until this returns null, so places must be
// numbered without a gap: a missing one would end the record early. If two rows claimed one place,
// the first would win. `index` is left alone when nothing is found.
const Setting *atPlace(const Settings &t, int place, bool older, int *index) {
    for (int i = 0; i < t.count; ++i)
        if ((older ? t.rows[i].older : t.rows[i].current) == place) {
            *index = i;
            return &t.rows[i];
        }
    return nullptr;
}

bool hasOlderForm(const Settings &t) {
    for (int i = 0; i < t.count; ++i)
        if (t.rows[i].older != zk::kNotStored) return true;
    return false;
}

// The current form; `untilTrailing`: as written before its trailing
// values were added.
State currentForm(const Settings &t, const Values &v, Encoding encoding,
                  bool untilTrailing = false) {
    Encoder out(encoding);
    // A table of version 0 has no version word, and its record starts with the first setting.
    if (t.version != 0) out.integer(t.version);
    int i = 0;
    for (int place = 0; const Setting *s = atPlace(t, place, false, &i); ++place) {
        // Stops at the first trailing row instead of skipping it, so trailing rows must hold the
        // last places.
        if (untilTrailing && s->trailing) break;
        for (int c = 0; c < components(s->field.member); ++c) {
            // How a setting is stored is separate from how it is held, so the choice goes by the
            // row's encoding and not by its member type. A real stored as an integer loses its
            // fraction here.
            if (s->encoding == zk::Stored::Integer)
                out.integer(static_cast<int32_t>(v[i][c]));
            else
                out.value(v[i][c]);
        }
    }
    return out.state;
}

// The older form holds every setting as a value; integers are written a
// fraction above their probe, which load truncates away.
State olderForm(const Settings &t, const Values &v, Encoding encoding) {
    Encoder out(encoding);
    // Where the older form starts with a word of its own, that word must differ from the version
    // that opens a current record. Where `firstWordIsValue` is set, the setting at place 0 comes
    // first instead.
    if (!t.firstWordIsValue) out.integer(t.version + 1);  // a word load drops
    int i = 0;
    for (int place = 0; const Setting *s = atPlace(t, place, true, &i); ++place)
        for (int c = 0; c < components(s->field.member); ++c)
            out.value(v[i][c] + (isInteger(s->field.member) ? 0.75 : 0.0));
    // Integers show the truncation: a probe of 3 is written as 3.75 and must load as 3.
    return out.state;
}

// The values an older record holds, in the order of its places.
std::vector<double> olderValues(const Settings &t, const State &state) {
    std::vector<double> values;
    if (state.encoding == Encoding::Binary) {
        // Takes whole 4-byte words only; leftover bytes at the end are ignored.
        for (size_t at = 0; at + 4 <= state.data.size(); at += 4) {
            uint32_t w = 0;
            // The byte is made unsigned before it is widened. A negative char, as for 0xBF, would
            // otherwise extend its sign and overwrite the bytes already gathered.
            for (size_t b = 0; b < 4; ++b) w = w << 8 | static_cast<uint8_t>(state.data[at + b]);
            float f;
            memcpy(&f, &w, 4);
            values.push_back(f);
        }
    } else {
        for (const std::string &line : state.lines())
            values.push_back(strtod(line.c_str(), nullptr));
    }
    // The leading word was decoded as if it were a value, which may give a meaningless number in
    // binary. That does no harm because it is dropped before anyone reads it.
    if (!t.firstWordIsValue && !values.empty()) values.erase(values.begin());
    return values;
}

// Builds names such as ZK_deform.probe.txt below the directory the build passes in.
std::string fixturePath(const Effect &e, const std::string &label) {
    return std::string(ZK_FIXTURE_DIR) + "/" + e.server + "." + label;
}
// Four bytes to a group and sixteen to a line, so each group is one stored word. The last byte
// ends its line even when the line is short, so five bytes give one full group, a space, two
// digits and a newline.
std::string hexWords(const std::string &bytes) {
    std::string out;
    char digits[3];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Going through uint8_t keeps a negative char from printing as FFFFFFxx, which the
        // three-character buffer would cut to FF.
        snprintf(digits, sizeof digits, "%02X",
                 static_cast<unsigned>(static_cast<uint8_t>(bytes[i])));
        out += digits;
        if (i + 1 == bytes.size() || (i + 1) % 16 == 0)
            out += "\n";
        else if ((i + 1) % 4 == 0)
            out += " ";
    }
    return out;
}
// The ending of the path selects the decoding, .hex as bytes and the rest as text. Binary mode
// keeps line endings as they are in the file, since text records are compared byte for byte.
State readFixture(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    // A file that cannot be opened has its fail bit set and is neither good nor at its end. The
    // expectation does not stop the test, so the caller then goes on with an empty state.
    EXPECT_TRUE(in.good() || in.eof()) << "cannot read " << path;
    const bool hex = path.size() > 4 && path.compare(path.size() - 4, 4, ".hex") == 0;
    if (hex) return State::fromHex(content.str());
    State state;
    state.encoding = Encoding::Text;
    state.data = content.str();
    return state;
}
const char *extension(Encoding encoding) { return encoding == Encoding::Binary ? ".hex" : ".txt"; }
// `state` is what the fixture holds, or is written to it on request.
void expectFixture(const Effect &e, const std::string &label, const State &state) {
    const std::string path = fixturePath(e, label + extension(state.encoding));
    const std::string file = state.encoding == Encoding::Binary ? hexWords(state.data) : state.data;
    // Any value of the variable counts, even 0. The function returns without comparing, so such a
    // run says nothing about whether the effect still matches its fixtures.
    if (getenv("ZK_UPDATE_FIXTURES")) {
        std::ofstream(path, std::ios::binary) << file;
        return;
    }
    // Compares the decoded bytes, while the message prints the content in the fixture's own layout
    // so that the two can be set side by side.
    EXPECT_EQ(readFixture(path).data, state.data)
        << path << " should hold:\n"
        << file << "(ZK_UPDATE_FIXTURES=1 rewrites it once the change is meant)";
}

// The stand-in's layout of the controls of a table, and what each shows.
struct Expected {
    const Setting *row;
    int index;
    int x, y;
};
// Walks the rows in table order and carries `rowY` along, so the position of a control depends on
// the placement of all those before it.
std::vector<Expected> layout(const Settings &t) {
    std::vector<Expected> out;
    // Starts one row above the top, because AsMade and Align step down before placing; the first
    // such control thus lands on kPanelTop.
    int rowY = zkhost::kPanelTop - zkhost::kPanelRowHeight;
    for (int i = 0; i < t.count; ++i) {
        const Setting &s = t.rows[i];
        if (s.control == Control::None) continue;
        // Align and Beside treat the column as the place where the label ends: with column 120 and
        // a label 45 wide, the control starts at 75. BesideAt takes the column as the start
        // itself. Both Beside forms stay on the current row.
        const int labelWidth = zkhost::textWidth(s.label);
        int x = zkhost::kPanelLeft;
        switch (s.place) {
            case zk::Place::AsMade:
                rowY += zkhost::kPanelRowHeight;
                break;
            case zk::Place::Align:
                rowY += zkhost::kPanelRowHeight;
                x = s.column - labelWidth;
                break;
            case zk::Place::Beside:
                x = s.column - labelWidth;
                break;
            case zk::Place::BesideAt:
                x = s.column;
                break;
        }
        out.push_back({&s, i, x, rowY});
    }
    return out;
}
// Also steers the panel test, which checks width and range just for the controls named
// MiniSliderControl here.
const char *typeName(Control c) {
    switch (c) {
        case Control::Percent:
        case Control::ComplementOfPercent:
        case Control::PercentOfComplement:
        case Control::Whole:
            return "MiniSliderControl";
        case Control::Channels:
        case Control::WholeChannels:
            return "MiniRGBControl";
        case Control::Real:
            return "FloatControl";
        case Control::RealTriple:
            return "FVecControl";
        case Control::Popup:
        case Control::LightPopup:
            return "PopupControl";
        case Control::Switch:
            return "BoolControl";
        case Control::Button:
            return "BoolButtonControl";
        case Control::None:
            break;
    }
    return "";
}
// The value a control shows for a row holding `v`.
zkhost::Json shownValue(const Setting &s, const std::vector<double> &v) {
    // Limits the number before converting it, so the cast sees a value within the control's range.
    auto clamp = [&](double shown) {
        return static_cast<int32_t>(shown < s.minimum   ? s.minimum
                                    : shown > s.maximum ? s.maximum
                                                        : shown);
    };
    switch (s.control) {
        case Control::Percent:
            // The three percent forms differ in what they truncate. For 0.15625 this one shows 15.
            // The complement of the truncated percent shows 100 - 15 = 85, while the truncated
            // complement shows 84 from 84.375. Swapping the last two would be off by one for most
            // fractions.
            return clamp(trunc(v[0] * 100));
        case Control::ComplementOfPercent:
            return clamp(100 - trunc(v[0] * 100));
        case Control::PercentOfComplement:
            return clamp(trunc((1 - v[0]) * 100));
        case Control::Whole:
            return clamp(v[0]);
        case Control::Channels:
            // Channels held as 0..1 are shown on a scale of 255 and cut, so 3/64 gives 11 from
            // 11.95.
            return zkhost::Json{trunc(v[0] * 255), trunc(v[1] * 255), trunc(v[2] * 255)};
        case Control::WholeChannels:
            return zkhost::Json{v[0], v[1], v[2]};
        case Control::Real:
            return v[0];
        case Control::RealTriple:
            return zkhost::Json{v[0], v[1], v[2]};
        case Control::Popup:
        case Control::LightPopup:
        case Control::Switch:
            return static_cast<int32_t>(v[0]);
        case Control::Button:
        case Control::None:
            break;
    }
    return nullptr;
}
// One step of a control that shows its value truncated; 0 for the exact ones.
double step(Control c) {
    switch (c) {
        case Control::Percent:
        case Control::ComplementOfPercent:
        case Control::PercentOfComplement:
            return 0.01;
        case Control::Channels:
            return 1 / 255.0;
        default:
            return 0;
    }
}

// Activates one effect per test and offers create, save, load and copy without regard to its kind.
// Instances come from `make`, which records them for TearDown, so a test must not destroy one
// itself.
class SettingsContract : public testing::TestWithParam<Effect> {
  protected:
    void SetUp() override {
        // The light popup lists these two by name, and its probe value of 1 needs the second to
        // exist.
        host.lights() = {
            testhost::light("Key", 0x101, ZK_LIGHT_DISTANT, {0, 0, 9}, {0.6, 0, -0.8}, {1, 0.5, 0}),
            testhost::light("Lamp", 0x102, ZK_LIGHT_POINT, {0, 2, 4}, {0, 0, -1}, {1, 1, 1})};
        // The two kinds are activated with different version numbers and fill different tables. A
        // failure here is fatal, so the test body is skipped and no empty function pointer is
        // called.
        if (effect().displacement) {
            ASSERT_EQ(0, effect().activateHandler(1, host.lookup(), &displacement, nullptr));
        } else {
            ASSERT_EQ(0, effect().activateHandler(2, host.lookup(), &shader, nullptr));
        }
    }
    // Runs while `host` and the handler tables are still alive, as they are members destroyed only
    // after TearDown.
    void TearDown() override {
        for (void *instance : made)
            effect().displacement ? displacement.destroy(instance) : shader.destroy(instance);
    }
    const Effect &effect() const { return GetParam(); }
    const Settings &table() const { return effect().settings(); }

    void *make() {
        const char *error = nullptr;
        void *instance =
            effect().displacement ? displacement.create.v1(&error) : shader.create(&error);
        EXPECT_NE(instance, nullptr);
        made.push_back(instance);
        return instance;
    }
    // The table filled by activation supplies the function, so this exercises the effect's own
    // save with a stream in the chosen encoding.
    State save(void *instance, Encoding encoding) {
        zkhost::StateWriter writer(encoding);
        (effect().displacement ? displacement.save : shader.save)(instance, writer.stream());
        return writer.state();
    }
    void load(void *instance, const State &state) {
        zkhost::StateReader reader(state);
        (effect().displacement ? displacement.load : shader.load)(instance, reader.stream());
    }
    void copy(void *from, void *to) {
        effect().displacement ? displacement.copy.v1(from, to) : shader.copy(from, to);
    }
    // Writes the probe straight into the instance's memory, so that a test of save, copy or the
    // panel does not depend on load working.
    void *withProbe() {
        void *instance = make();
        setValues(table(), instance, probeValues(table()));
        return instance;
    }
    // Returns what the activation answers; the panel it built is then read from `host.panel()`.
    int openPanel(void *instance) {
        return effect().activateInterface(1, host.lookup(), instance, nullptr);
    }
    // The probe as a record in `encoding` reads it back.
    Values probeAsStored(Encoding encoding) {
        Values v = probeValues(table());
        // The effect with its own record writes text even when the stream is binary, so its reals
        // are rounded as text in both cases.
        if (effect().record == Record::OwnText) encoding = Encoding::Text;
        for (int i = 0; i < table().count; ++i)
            if (!isInteger(table().rows[i].field.member))
                for (double &x : v[i]) x = stored(encoding, x);
        return v;
    }

    testhost::EffectHost host;
    // Only the table of the effect's kind is filled; the other stays all null, so each call must
    // choose by `displacement`.
    HandlerTable shader = {};
    DisplacementHandlerTable displacement = {};
    std::vector<void *> made;
};

// Equality is exact, with no tolerance: callers must round the expected values first where a
// record lies between. Rows without values compare nothing.
void expectValues(const Settings &t, const Values &want, const Values &got) {
    for (int i = 0; i < t.count; ++i)
        for (size_t c = 0; c < want[i].size(); ++c)
            EXPECT_EQ(want[i][c], got[i][c])
                << "row " << i << " (" << (t.rows[i].label ? t.rows[i].label : "unshown") << ")["
                << c << "]";
}

const Encoding kEncodings[] = {Encoding::Text, Encoding::Binary};

TEST_P(SettingsContract, CreateHoldsTheInitialValuesAndSavesThemInTheirPlaces) {
    void *fresh = make();
    expectValues(table(), initialValues(table()), recordValues(table(), fresh));
    if (effect().record != Record::Table) return;  // its own record: pinned by the fixtures
    for (Encoding encoding : kEncodings) {
        SCOPED_TRACE(zkhost::encodingName(encoding));
        EXPECT_EQ(save(fresh, encoding).data,
                  currentForm(table(), initialValues(table()), encoding).data);
    }
}

TEST_P(SettingsContract, TheProbeStateIsPinnedAndReadsBackUnchanged) {
    void *instance = withProbe();
    for (Encoding encoding : kEncodings) {
        SCOPED_TRACE(zkhost::encodingName(encoding));
        const State saved = save(instance, encoding);
        if (effect().record == Record::Table) {
            EXPECT_EQ(saved.data, currentForm(table(), probeValues(table()), encoding).data);
        }
        // Checked for every effect, also where no form could be built from the rows; for those the
        // fixture alone pins the bytes.
        expectFixture(effect(), "probe", saved);

        // save, load, save: the same bytes, each setting as stored.
        void *back = make();
        // Loads into a new instance, so a setting that load misses shows up with its initial value
        // instead of the probe.
        load(back, saved);
        expectValues(table(), probeAsStored(encoding), recordValues(table(), back));
        EXPECT_EQ(save(back, encoding).data, saved.data);
    }
}

TEST_P(SettingsContract, EveryOlderFormLoadsIntoItsPlaces) {
    const Settings &t = table();
    // Such a table has nothing to tell an older record by, so the test passes without checking
    // anything.
    if (t.version == 0 || !hasOlderForm(t)) return;  // every record reads as the current form
    const Values probe = probeValues(t);
    struct Older {
        std::string label;
        State state;
    };
    std::vector<Older> records;
    for (Encoding encoding : kEncodings) {
        const State older = olderForm(t, probe, encoding);
        // These bytes are built from the rows and not by the effect, so the fixture pins the older
        // places in the table itself.
        expectFixture(effect(), "probe-older", older);
        records.push_back({std::string("probe-older") + extension(encoding), older});
    }
    for (const char *label : effect().olderFixtures)
        records.push_back({label, readFixture(fixturePath(effect(), label))});
    for (const Older &record : records) {
        SCOPED_TRACE(record.label);
        // Settings of the older form take its values, integers truncated;
        // the others keep their initial values.
        const std::vector<double> values = olderValues(t, record.state);
        Values want = initialValues(t);
        // Counts the values used so far. Too few end the test at the assertion below, and leftover
        // ones are reported after the loop, so the record and the table's older places must match
        // in length.
        size_t next = 0;
        int i = 0;
        for (int place = 0; const Setting *s = atPlace(t, place, true, &i); ++place)
            for (int c = 0; c < components(s->field.member); ++c, ++next) {
                ASSERT_LT(next, values.size());
                want[i][c] = isInteger(s->field.member) ? trunc(values[next]) : values[next];
            }
        EXPECT_EQ(next, values.size()) << "values beyond the older form's places";
        void *instance = make();
        load(instance, record.state);
        expectValues(t, want, recordValues(t, instance));
    }
}

TEST_P(SettingsContract, ARecordWrittenBeforeItsTrailingValuesKeepsThem) {
    const Settings &t = table();
    bool trailing = false;
    for (int i = 0; i < t.count; ++i) trailing = trailing || t.rows[i].trailing;
    if (!trailing) return;
    for (Encoding encoding : kEncodings) {
        SCOPED_TRACE(zkhost::encodingName(encoding));
        // The instance's own trailing values, apart from what a read past
        // the end would give.
        void *instance = make();
        // Settings in the record start from their initial values and trailing ones from their
        // probes. The load must change the former and leave the latter, so both kinds of mistake
        // show.
        Values own = initialValues(t);
        const Values probe = probeValues(t);
        for (int i = 0; i < t.count; ++i)
            if (t.rows[i].trailing) own[i] = probe[i];
        setValues(t, instance, own);
        load(instance, currentForm(t, probe, encoding, true));
        // Trailing settings are expected at the exact probe, without rounding, because they did
        // not pass through the record.
        Values want = probeAsStored(encoding);
        for (int i = 0; i < t.count; ++i)
            if (t.rows[i].trailing) want[i] = probe[i];
        expectValues(t, want, recordValues(t, instance));
    }
}

TEST_P(SettingsContract, CopyCarriesEverySetting) {
    void *from = withProbe();
    void *to = make();
    // A shader instance is initialised before it is copied into; this suite makes no such call for
    // a displacement.
    if (!effect().displacement) shader.init(to);
    copy(from, to);
    expectValues(table(), probeValues(table()), recordValues(table(), to));
    // Checks the source as well, since a copy with its arguments swapped would leave both
    // instances alike but at initial values.
    expectValues(table(), probeValues(table()), recordValues(table(), from));
    for (Encoding encoding : kEncodings)
        EXPECT_EQ(save(to, encoding).data, save(from, encoding).data);
}

TEST_P(SettingsContract, EveryRowIsShownAtItsPlaceWithItsLabelRangeAndValue) {
    void *instance = withProbe();
    EXPECT_EQ(openPanel(instance), 0);
    const zkhost::PanelRecord &panel = host.panel();
    EXPECT_EQ(panel.title, table().title);
    EXPECT_TRUE(panel.opened);
    EXPECT_EQ(panel.openFlags, 7);
    EXPECT_TRUE(panel.destroyed);
    const std::vector<Expected> want = layout(table());
    // Fatal, because the loop below indexes both lists with the same counter.
    ASSERT_EQ(panel.controls.size(), want.size());
    const Values probe = probeValues(table());
    for (size_t k = 0; k < want.size(); ++k) {
        const Setting &s = *want[k].row;
        const zkhost::ControlRecord &c = panel.controls[k];
        // The label is joined to a string here, so every row with a control needs one that is not
        // null.
        SCOPED_TRACE("row " + std::to_string(want[k].index) + " (" + s.label + ")");
        EXPECT_EQ(c.label, s.label);
        EXPECT_EQ(c.typeName, typeName(s.control));
        EXPECT_EQ(c.x, want[k].x);
        EXPECT_EQ(c.y, want[k].y);
        if (c.typeName == "MiniSliderControl") {
            EXPECT_EQ(c.desc.type, typeRange);
            EXPECT_EQ(c.desc.desc.range.width, s.width);
            EXPECT_EQ(c.desc.desc.range.minimum, s.minimum);
            EXPECT_EQ(c.desc.desc.range.maximum, s.maximum);
        }
        if (s.control == Control::Popup) {
            zkhost::Json items = zkhost::Json::array();
            for (int n = 0; n < itemCount(s.items); ++n) items.push_back(s.items[n]);
            EXPECT_EQ(c.description["items"], items);
        }
        if (s.control == Control::LightPopup) {
            EXPECT_EQ(c.description["items"], (zkhost::Json{"Key", "Lamp"}));
        }
        // A button holds no setting, so there is no value to compare.
        if (s.control != Control::Button) {
            EXPECT_EQ(c.valueAtOpen, shownValue(s, probe[want[k].index]));
        }
        // Real entries show reals, whatever the value.
        if (s.control == Control::Real) {
            EXPECT_TRUE(c.valueAtOpen.is_number_float());
        }
        if (s.control == Control::RealTriple) {
            for (const zkhost::Json &x : c.valueAtOpen) EXPECT_TRUE(x.is_number_float());
        }
        if (s.control == Control::Popup || s.control == Control::LightPopup) {
            EXPECT_EQ(c.desc.desc.choice.style, 3);
        }
    }
}

TEST_P(SettingsContract, OkWithoutEditsIsAFixedPointWithinTheTruncation) {
    const Settings &t = table();
    void *instance = withProbe();
    const Values probe = probeValues(t);
    // The host's panel ends in OK here without an edit, so the effect writes back the numbers its
    // controls show.
    openPanel(instance);
    // The first OK stores what was shown: each setting its shown step
    // toward zero (toward one where the complement is shown truncated), exact settings as they
    // were.
    const Values once = recordValues(t, instance);
    for (int i = 0; i < t.count; ++i)
        for (size_t c = 0; c < probe[i].size(); ++c) {
            SCOPED_TRACE("row " + std::to_string(i));
            // The sign is chosen so that a correct move is not negative. A Percent of 0.15625
            // shows 15 and becomes 0.15, down by 0.00625. A PercentOfComplement of the same value
            // shows 84 and becomes 0.16, up by 0.00375.
            const double moved = t.rows[i].control == Control::PercentOfComplement
                                     ? once[i][c] - probe[i][c]
                                     : probe[i][c] - once[i][c];
            if (step(t.rows[i].control) == 0) {
                EXPECT_EQ(moved, 0);
            } else {
                EXPECT_GE(moved, 0);
                // The small allowance covers decimal steps such as 0.01, which a double cannot
                // hold exactly.
                EXPECT_LT(moved, step(t.rows[i].control) + 1e-12);
            }
        }
    // From then on OK changes nothing.
    const State after = save(instance, Encoding::Binary);
    // The second OK starts from values already cut to a step. Truncating them again must not lose
    // another one, as could happen if 0.15 * 100 came out just under 15.
    openPanel(instance);
    EXPECT_EQ(save(instance, Encoding::Binary).data, after.data);
    // Compares the doubles in memory too, because the saved floats would hide a drift smaller than
    // their precision.
    expectValues(t, once, recordValues(t, instance));
}

// Runs every test once per effect, under names such as
// Effects/SettingsContract.CopyCarriesEverySetting/Velvet, so one effect can be selected by a
// filter.
INSTANTIATE_TEST_SUITE_P(Effects, SettingsContract, testing::ValuesIn(kEffects),
                         [](const testing::TestParamInfo<Effect> &param) {
                             return std::string(param.param.name);
                         });

}  // namespace
