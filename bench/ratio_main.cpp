// Runs the benchmarks and reports each one as a ratio to the baseline measured in the same run
// (the benchmark whose name starts with "baseline/"), so figures compare across machines.
// Benchmarks that measure something other than time report it in counters instead: those are
// listed apart as "NAME COUNTER VALUE" after "figures:", and left out of the ratios.
#include <benchmark/benchmark.h>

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
                for (const auto &[key, counter] : r.counters)
                    figures_.push_back({r.benchmark_name() + " " + key, counter.value});
                continue;
            }
            const double ns = r.GetAdjustedCPUTime();
            results_.push_back({r.benchmark_name(), ns});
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
            std::printf("  %-48s %10.4g\n", name.c_str(), ns / base);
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
