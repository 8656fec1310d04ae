// The options panel through the interface server, with the scripted user.
#include "checks.h"

namespace zkhost::validate {
namespace {

std::vector<State> bothSaves(Subject &subject, void *instance) {
    return {subject.save(instance, Encoding::Text), subject.save(instance, Encoding::Binary)};
}

// The first encoding in which two lists of saves differ, with where.
std::string changed(const std::vector<State> &before, const std::vector<State> &after) {
    for (size_t i = 0; i < before.size() && i < after.size(); ++i)
        if (before[i].data != after[i].data)
            return std::string(encodingName(before[i].encoding)) + " " +
                   difference(before[i], after[i]);
    return std::string();
}

std::string userText(const ScriptedUser &user) {
    std::string text;
    for (const UserAction &action : user.actions) {
        if (!text.empty()) text += ", ";
        if (action.kind == UserAction::Press) {
            text += "press " + action.label;
            continue;
        }
        text += action.label + "=";
        for (size_t i = 0; i < action.value.numbers.size(); ++i)
            text += (i ? "," : "") + format("%.17g", action.value.numbers[i]);
    }
    return text.size() > 300 ? text.substr(0, 300) + "..." : text;
}

}  // namespace

void checkPanel(CheckContext &c) {
    Host *host = &useScene(c, randomScene(c.rng, c.level()));
    Subject subject(c.module, c.server, *host, c.check);
    subject.activate();
    Pool pool(subject);
    const ItemId object = host->scene().objects.empty() ? 0 : host->scene().objects.front().id;
    const std::vector<State> fresh = freshSaves(subject);

    const long rounds = c.scaled(2);
    std::string title;
    size_t controls = 0;
    long opened = 0;
    for (long round = 0; round < rounds; ++round) {
        note("panel round %ld of %ld", round + 1, rounds);
        void *instance = pool.create(object);
        // Later rounds start from stored values of every kind, out of the
        // controls' ranges among them.
        std::string start = "a fresh instance";
        if (round > 0 && c.rng.chance(0.6)) {
            const State &base = c.rng.pick(fresh);
            const State record = base.encoding == Encoding::Text
                                     ? randomTextRecord(c.rng, c.level(), {base})
                                     : randomBinaryRecord(c.rng, c.level(), {base});
            subject.load(instance, record);
            start = "an instance loaded from " + describeState(record);
        }
        const std::string from = " (from " + start + ")";
        if (!subject.displacement() && c.rng.chance(0.3)) subject.init(instance);
        const std::vector<State> before = bothSaves(subject, instance);

        ScriptedUser cancel;
        cancel.ok = false;
        const PanelRecord *shown = subject.options(instance, cancel);
        if (!shown) fail("the interface activation showed no panel");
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
            for (const ControlRecord &control : panel.controls)
                button = button || (control.typeName == "BoolButtonControl" &&
                                    (action.label == control.label ||
                                     action.label.rfind(control.label + "#", 0) == 0));
            if (action.kind == UserAction::Set && !button) settings.push_back(action);
        }
        busy.actions = settings;
        subject.options(instance, busy);
        ++opened;
        diff = changed(before, bothSaves(subject, instance));
        if (!diff.empty())
            fail("Cancel after setting every control but the buttons changed the state: " + diff +
                 " (" + userText(busy) + ")" + from);

        ScriptedUser ok;
        subject.options(instance, ok);
        const std::vector<State> once = bothSaves(subject, instance);
        subject.options(instance, ok);
        opened += 2;
        diff = changed(once, bothSaves(subject, instance));
        if (!diff.empty())
            fail("OK on an untouched panel is no fixed point after one round: " + diff + from);

        note("panel round %ld of %ld, every control set", round + 1, rounds);
        const ScriptedUser user = randomUser(c.rng, panel, true);
        host->envelopes().script(randomEnvelopeAnswers(c.rng));
        subject.options(instance, user);
        host->envelopes().script({});
        ++opened;
        const std::vector<State> set = bothSaves(subject, instance);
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
}

}  // namespace zkhost::validate
