// What every benchmark program prints after Google Benchmark's own table:
// the ratios the goals are stated in, each the median over the
// repetitions, as Markdown rows that scripts/bench gathers into one file.
#ifndef ZK_BENCH_REPORT_H
#define ZK_BENCH_REPORT_H

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Keeps every repetition's counters by benchmark name.
class Collector : public benchmark::ConsoleReporter {
  public:
    // Colours only on a terminal.
    Collector() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            std::string name = r.run_name.function_name;
            if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
            for (const auto &[key, counter] : r.counters)
                values_[name][key].push_back(counter.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    bool has(const std::string &name) const { return values_.count(name) != 0; }
    // Median of one counter over the repetitions; 0 when absent.
    double get(const std::string &name, const std::string &counter) const {
        auto b = values_.find(name);
        if (b == values_.end()) return 0;
        auto c = b->second.find(counter);
        return c == b->second.end() ? 0 : median(c->second);
    }

  private:
    std::map<std::string, std::map<std::string, std::vector<double>>> values_;
};

// One Markdown row: what, the figure, the goal, met or missed.
inline void row(const std::string &what, const std::string &figure, const std::string &goal,
                bool met) {
    std::printf("| %s | %s | %s | %s |\n", what.c_str(), figure.c_str(), goal.c_str(),
                met ? "met" : "missed");
}

// A row with a figure and no goal.
inline void fact(const std::string &what, const std::string &figure) {
    std::printf("| %s | %s | (reported) | |\n", what.c_str(), figure.c_str());
}

inline std::string format(const char *pattern, double a, double b = 0, double c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// The table's frame; scripts/bench keeps what lies between the markers.
inline void beginTable(const char *title) {
    std::printf("\n<!-- table -->\n\n%s\n\n| work | measured | goal | |\n|---|---|---|---|\n",
                title);
}
inline void endTable() { std::printf("\n<!-- end -->\n"); }

}  // namespace bench

#endif
