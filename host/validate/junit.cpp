// The report as JUnit XML, for CI systems: a test suite per module (its
// record) and per handler server, a test case per check, the repeat
// command in each failure.
#include <stdio.h>

#include "validate.h"

namespace zkhost::validate {
namespace {

// Valid UTF-8 is kept; a byte that starts no valid sequence, and a
// control character XML cannot hold, becomes '?'.
std::string xmlText(const std::string &text) {
    std::string out;
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The top bits of the lead byte give the sequence length: 0xC3 >> 5 is 6, so two bytes. A
        // stray continuation byte (0x80 to 0xBF) matches no case and gets 0, which marks it
        // invalid.
        size_t length = c < 0x80         ? 1
                        : (c >> 5) == 6  ? 2
                        : (c >> 4) == 14 ? 3
                        : (c >> 3) == 30 ? 4
                                         : 0;
        // A sequence cut off by the end of the text fails here, so the loop below never reads past
        // the last byte.
        bool valid = length > 0 && i + length <= n;
        for (size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        // Only the lead byte is dropped, and the next one is judged afresh. For 0xE2 followed by
        // "A", length is 3 but two bytes remain, so the result is "?A" and the letter survives.
        if (!valid) {
            out += '?';
            ++i;
            continue;
        }
        // Every byte of a longer sequence is 0x80 or above, so none can be a markup character and
        // the whole is copied unescaped.
        if (length > 1) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        ++i;
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '\n':
            case '\t':
                out += static_cast<char>(c);
                break;
            default:
                // The || binds before the ?:, so both tests lead to '?'. Carriage return and DEL
                // are replaced as well; only newline and tab were let through above.
                out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
        }
    }
    return out;
}

std::string seconds(double value) {
    char text[32];
    snprintf(text, sizeof text, "%.3f", value);
    return text;
}

std::string testCase(const Report &report, const ModuleReport &module, const std::string &suite,
                     const CheckResult &check) {
    // The opening tag is left unclosed here; each outcome below adds the ">" and its own body.
    std::string xml =
        "    <testcase classname=\"" + xmlText(suite) + "\" name=\"" + xmlText(check.check) + "\"";
    switch (check.outcome) {
        case Outcome::Pass:
            return xml + ">\n      <system-out>" + xmlText(check.detail) +
                   "</system-out>\n    </testcase>\n";
        case Outcome::Skip:
            return xml + ">\n      <skipped message=\"" + xmlText(check.detail) +
                   "\"/>\n    </testcase>\n";
        default: {
            // The repeat command is joined to the detail before escaping, so quotes or ampersands
            // in its arguments cannot break the element.
            const std::string repeat = repeatCommand(report.options, module.module, check.check);
            return xml + ">\n      <failure message=\"" + xmlText(check.detail) + "\">" +
                   xmlText(check.detail + "\nrepeat: " + repeat) + "</failure>\n    </testcase>\n";
        }
    }
}

}  // namespace

std::string toJUnit(const Report &report) {
    std::string suites;
    for (const ModuleReport &module : report.modules) {
        // The two vectors run in parallel: names[g] is the suite name of groups[g], so every push
        // to one needs a push to the other.
        std::vector<std::vector<CheckResult>> groups;
        std::vector<std::string> names;
        // An empty check name means the module has no record result, and it then gets no suite of
        // its own.
        if (!module.record.check.empty()) {
            groups.push_back({module.record});
            names.push_back(module.module);
        }
        for (const ServerReport &server : module.servers) {
            if (server.checks.empty()) continue;
            groups.push_back(server.checks);
            names.push_back(module.module + " " + server.className + " \"" + server.name + "\"");
        }
        for (size_t g = 0; g < groups.size(); ++g) {
            int failures = 0, skipped = 0;
            std::string cases;
            for (const CheckResult &check : groups[g]) {
                failures += check.outcome == Outcome::Fail;
                skipped += check.outcome == Outcome::Skip;
                cases += testCase(report, module, names[g], check);
            }
            // The cases are already XML, escaped piece by piece in testCase; escaping them again
            // here would turn their tags into text.
            suites += "  <testsuite name=\"" + xmlText(names[g]) + "\" tests=\"" +
                      std::to_string(groups[g].size()) + "\" failures=\"" +
                      std::to_string(failures) + "\" errors=\"0\" skipped=\"" +
                      std::to_string(skipped) + "\">\n" + cases + "  </testsuite>\n";
        }
    }
    const Options &o = report.options;
    // The totals come from the report's own count, not from adding up the suites written above.
    const int pass = report.count(Outcome::Pass), fail = report.count(Outcome::Fail),
              skip = report.count(Outcome::Skip);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<testsuites name=\"zkhost validate level " +
           std::to_string(o.level) + " seed " + std::to_string(o.seed) + "\" tests=\"" +
           std::to_string(pass + fail + skip) + "\" failures=\"" + std::to_string(fail) +
           "\" errors=\"0\" skipped=\"" + std::to_string(skip) + "\" time=\"" +
           seconds(report.seconds) + "\">\n" + suites + "</testsuites>\n";
}

}  // namespace zkhost::validate
