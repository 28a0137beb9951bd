// Runs the benchmarks and reports each one as a ratio to the baseline measured in the same run
// (the benchmark whose name starts with "baseline/"), so figures compare across machines.
// Run with repetitions, each benchmark counts by its fastest: a shared machine only ever adds
// time, and the fastest repetitions of the baseline and of a frame are the likeliest to have
// met the same conditions. Ratio lines read "NAME RATIO CPU_NS".
// Benchmarks that measure something other than time report it in counters instead: those are
// listed apart as "NAME COUNTER VALUE" after "figures:", and left out of the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Colour only on a terminal: scripts read the figures from a file.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_None) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.error_occurred) continue;
            if (!r.counters.empty()) {
                for (const auto &[key, counter] : r.counters) {
                    const std::string name = r.benchmark_name() + " " + key;
                    if (std::none_of(figures_.begin(), figures_.end(),
                                     [&](const auto &figure) { return figure.first == name; }))
                        figures_.push_back({name, counter.value});
                }
                continue;
            }
            const double ns = r.GetAdjustedCPUTime();
            const std::string name = r.benchmark_name();
            const auto same =
                std::find_if(results_.begin(), results_.end(),
                             [&](const auto &result) { return result.first == name; });
            if (same == results_.end())
                results_.push_back({name, ns});
            else
                same->second = std::min(same->second, ns);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        double base = 0;
        std::string base_name;
        for (const auto &[name, ns] : results_) {
            if (name.rfind("baseline/", 0) == 0) {
                base = ns;
                base_name = name;
                break;
            }
        }
        if (!figures_.empty()) {
            std::printf("\nfigures:\n");
            for (const auto &[name, value] : figures_)
                std::printf("  %-56s %10.4g\n", name.c_str(), value);
        }
        if (base <= 0) return;
        std::printf("\nratios to %s (%.1f ns):\n", base_name.c_str(), base);
        for (const auto &[name, ns] : results_)
            std::printf("  %-48s %10.4g %12.0f\n", name.c_str(), ns / base, ns);
    }

  private:
    std::vector<std::pair<std::string, double>> results_;
    std::vector<std::pair<std::string, double>> figures_;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
