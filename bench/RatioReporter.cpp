#include "RatioReporter.h"

#include <algorithm>
#include <cstdio>

namespace velloway::bench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        const auto rate = run.counters.find(table_.counter);
        if (rate == run.counters.end()) {
            continue;
        }
        if (run.run_type == Run::RT_Iteration) {
            rates_[run.benchmark_name()] = rate->second.value;
        } else if (run.aggregate_name == "median") {
            rates_[run.run_name.str()] = rate->second.value; // with repetitions, the median
        }
    }
}

void RatioReporter::Finalize() {
    ConsoleReporter::Finalize();
    int labelWidth = 10;
    for (const Row& row : table_.rows) {
        labelWidth = std::max(labelWidth, static_cast<int>(row.label.size()));
    }
    const std::string baselineRate = table_.baseline + " " + table_.unit;
    const std::string ratio = table_.baseline + " time ratio";
    const auto width = [](const std::string& title) {
        return std::max(14, static_cast<int>(title.size()));
    };
    const int rateWidth = width(table_.unit);
    const int baselineWidth = width(baselineRate);
    const int ratioWidth = width(ratio);
    std::printf("\n%-*s %*s %*s %*s\n", labelWidth, "operation", rateWidth, table_.unit.c_str(),
                baselineWidth, baselineRate.c_str(), ratioWidth, ratio.c_str());
    for (const Row& row : table_.rows) {
        const double rate = rates_[row.benchmark];
        const double baseline = rates_[row.baseline];
        if (rate > 0 && baseline > 0) {
            std::printf("%-*s %*.1f %*.1f %*.1fx\n", labelWidth, row.label.c_str(), rateWidth,
                        rate * table_.scale, baselineWidth, baseline * table_.scale, ratioWidth - 1,
                        baseline / rate);
        }
    }
}

} // namespace velloway::bench
