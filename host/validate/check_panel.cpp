// The options panel through the interface server, with the scripted user.
#include <stdlib.h>

#include "checks.h"

namespace zkhost::validate {
namespace {

// Text first, then binary. changed() pairs two lists by position, so both have to come from here.
std::vector<State> bothSaves(Subject &subject, void *instance) {
    return {subject.save(instance, Encoding::Text), subject.save(instance, Encoding::Binary)};
}

// The first encoding in which two lists of saves differ, with where.
std::string changed(const std::vector<State> &before, const std::vector<State> &after) {
    // Compares only as far as the shorter list reaches. An empty result means no difference, as a
    // found one starts with the encoding's name.
    for (size_t i = 0; i < before.size() && i < after.size(); ++i)
        if (before[i].data != after[i].data)
            return std::string(encodingName(before[i].encoding)) + " " +
                   difference(before[i], after[i]);
    return std::string();
}

// Puts the user's actions into a failure message, so the round can be understood. Setting Size to
// 1 and 2 and then pressing Edit reads "Size=1,2, press Edit".
std::string userText(const ScriptedUser &user) {
    std::string text;
    for (const UserAction &action : user.actions) {
        if (!text.empty()) text += ", ";
        if (action.kind == UserAction::Press) {
            text += "press " + action.label;
            continue;
        }
        text += action.label + "=";
        // Seventeen significant digits are enough to read a double back exactly; 0.1 appears as
        // 0.10000000000000001.
        for (size_t i = 0; i < action.value.numbers.size(); ++i)
            text += (i ? "," : "") + format("%.17g", action.value.numbers[i]);
    }
    // Kept to 300 bytes plus dots, since a panel with many controls would swamp the message.
    return text.size() > 300 ? text.substr(0, 300) + "..." : text;
}

// Rounds of OK on an untouched panel.
constexpr int kOkRounds = 4;

// A control whose value at the second opening is not the first opening's,
// give or take one for a whole number; empty when none.
std::string shownChange(const PanelRecord &before, const PanelRecord &after) {
    if (before.controls.size() != after.controls.size())
        return format("%zu controls, then %zu", before.controls.size(), after.controls.size());
    for (size_t i = 0; i < before.controls.size(); ++i) {
        const Json &a = before.controls[i].valueAtOpen, &b = after.controls[i].valueAtOpen;
        if (a == b) continue;
        // Only whole numbers, or arrays of the same length, get the tolerance. Any other control
        // that differs, such as a text or a fraction, is reported.
        bool near =
            a.type() == b.type() && (a.is_number_integer() || a.is_array()) && a.size() == b.size();
        // A single number is treated as a list of one. 29 then 28 passes, 29 then 27 does not; in
        // an array each element has to pass, and the first that fails ends the loop.
        for (size_t k = 0; near && k < (a.is_array() ? a.size() : 1); ++k) {
            const Json &x = a.is_array() ? a[k] : a, &y = b.is_array() ? b[k] : b;
            near = x.is_number_integer() && y.is_number_integer() &&
                   std::llabs(x.get<long long>() - y.get<long long>()) <= 1;
        }
        if (!near)
            return format("\"%s\" %s, then %s", before.controls[i].label.c_str(), a.dump().c_str(),
                          b.dump().c_str());
    }
    return std::string();
}

}  // namespace

// Each round opens the panel on one instance several times: Cancel untouched, Cancel after
// changes, OK untouched until the state settles, then OK with the controls set. The order matters,
// since both Cancel steps compare with the state taken before the first opening.
void checkPanel(CheckContext &c) {
    Host *host = &useScene(c, randomScene(c.rng, c.level()));
    Subject subject(c.module, c.server, *host, c.check);
    subject.activate();
    Pool pool(subject);
    const ItemId object = host->scene().objects.empty() ? 0 : host->scene().objects.front().id;
    const std::vector<State> fresh = freshSaves(subject);

    const long rounds = c.count();
    std::string title, firstLate;
    size_t controls = 0;
    long opened = 0, late = 0;
    for (long round = 0; round < rounds; ++round) {
        note("panel round %ld of %ld", round + 1, rounds);
        void *instance = pool.create(object);
        // Later rounds start from stored values of every kind, out of the
        // controls' ranges among them.
        std::string start = "a fresh instance";
        // The first round always uses a fresh instance; later ones load a random record in about
        // six of ten cases.
        if (round > 0 && c.rng.chance(0.6)) {
            const State &base = c.rng.pick(fresh);
            const State record = base.encoding == Encoding::Text
                                     ? randomTextRecord(c.rng, c.level(), {base})
                                     : randomBinaryRecord(c.rng, c.level(), {base});
            subject.load(instance, record);
            start = "an instance loaded from " + describeState(record);
        }
        const std::string from = " (from " + start + ")";
        // Done before the saves below are taken, so anything init changes belongs to the starting
        // state and is not blamed on the panel.
        if (!subject.displacement() && c.rng.chance(0.3)) subject.init(instance);
        const std::vector<State> before = bothSaves(subject, instance);

        ScriptedUser cancel;
        cancel.ok = false;
        const PanelRecord *shown = subject.options(instance, cancel);
        if (!shown) fail("the interface activation showed no panel");
        // Kept as a copy, because the title, the controls and their labels are still read after
        // further calls of options.
        const PanelRecord panel = *shown;
        title = panel.title;
        controls = panel.controls.size();
        ++opened;
        std::string diff = changed(before, bothSaves(subject, instance));
        if (!diff.empty()) fail("Cancel on an untouched panel changed the state: " + diff + from);

        // Buttons act at once (an envelope editor, say) and may outlive
        // Cancel; every other control waits for OK.
        ScriptedUser busy = randomUser(c.rng, panel, false);
        std::vector<UserAction> settings;
        for (const UserAction &action : busy.actions) {
            bool button = false;
            // An action belongs to a button if its label is the control's, or starts with it
            // followed by "#": "Edit#2" belongs to "Edit". rfind from position 0 is a test for
            // that beginning.
            for (const ControlRecord &control : panel.controls)
                button = button || (control.typeName == "BoolButtonControl" &&
                                    (action.label == control.label ||
                                     action.label.rfind(control.label + "#", 0) == 0));
            // Presses are dropped along with settings aimed at a button, so what remains has to be
            // undone by Cancel.
            if (action.kind == UserAction::Set && !button) settings.push_back(action);
        }
        busy.actions = settings;
        subject.options(instance, busy);
        ++opened;
        diff = changed(before, bothSaves(subject, instance));
        if (!diff.empty())
            fail("Cancel after setting every control but the buttons changed the state: " + diff +
                 " (" + userText(busy) + ")" + from);

        // OK on an untouched panel turns the state into what the controls
        // show; after that the state stays, except that a conversion that
        // truncates (29 % stored as 0.29, shown again as 28.999... -> 28)
        // may show a whole number one lower on the next opening.  Any
        // other change is a control that does not write back what it
        // shows.
        ScriptedUser ok;
        const PanelRecord *opening = subject.options(instance, ok);
        if (!opening) fail("the interface activation showed no panel");
        // The baseline is the state after the first OK, not before it, because that OK may rewrite
        // the state to what the controls show.
        std::vector<State> previous = bothSaves(subject, instance);
        // At most three more openings follow the first, and the loop ends as soon as one leaves
        // the state unchanged.
        for (int again = 1; again < kOkRounds; ++again) {
            // Copied before the next opening, so the values shown by two openings in a row can be
            // compared.
            const PanelRecord first = *opening;
            opening = subject.options(instance, ok);
            if (!opening) fail("the interface activation showed no panel");
            ++opened;
            const std::vector<State> now = bothSaves(subject, instance);
            diff = changed(previous, now);
            if (diff.empty()) break;
            const std::string moved = shownChange(first, *opening);
            // The state moved, which is accepted only while every control shows the same value or
            // a whole number at most one off.
            if (!moved.empty())
                fail(format("OK on an untouched panel is no fixed point: the next opening shows "
                            "%s (state %s)",
                            moved.c_str(), diff.c_str()) +
                     from);
            // Counted at the first repeat only, so a round adds at most one to late however long
            // it takes to settle.
            if (again == 1 && late++ == 0) firstLate = diff;
            previous = now;
        }
        // Counts the first OK opening, made ahead of the loop. A round that settles at once adds 5
        // openings in all, one that uses every repeat adds 7.
        ++opened;

        note("panel round %ld of %ld, every control set", round + 1, rounds);
        const ScriptedUser user = randomUser(c.rng, panel, true);
        // The answers are set for this one call and cleared right after it, so no later opening
        // meets leftovers from this round.
        host->envelopes().script(randomEnvelopeAnswers(c.rng));
        subject.options(instance, user);
        host->envelopes().script({});
        ++opened;
        const std::vector<State> set = bothSaves(subject, instance);
        // Both encodings must give the same bytes after one load and save; no extra round to
        // settle is allowed here, unlike in checkState.
        for (const State &saved : set) {
            State again = resaved(subject, pool, saved, saved.encoding);
            if (again.data != saved.data)
                fail(format("after OK with every control set, the %s save does not load back: %s",
                            encodingName(saved.encoding), difference(saved, again).c_str()) +
                     " (" + userText(user) + ")" + from);
        }
        pool.destroy(instance);
    }
    c.figures["panels"] = opened;
    c.detail = format(
        "%ld panels of \"%s\" (%zu controls): Cancel keeps the state, OK untouched "
        "is a fixed point after one round, Cancel after setting the controls keeps it "
        "too, every control set and every button pressed then OK saves, loads and "
        "saves to the same bytes",
        opened, title.c_str(), controls);
    if (late) {
        c.figures["settledLate"] = late;
        c.detail += format(" (%ld showed a whole number one lower after a second round; first: %s)",
                           late, firstLate.c_str());
    }
}

}  // namespace zkhost::validate
