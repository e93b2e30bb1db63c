#include "RatioReporter.h"

#include <algorithm>
#include <cstdio>

namespace velloway::bench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        for (const Table& table : tables_) {
            record(run, table.counter);
        }
    }
}

void RatioReporter::record(const Run& run, const std::string& counter) {
    const auto value = run.counters.find(counter);
    if (value == run.counters.end()) {
        return;
    }
    if (run.run_type == Run::RT_Iteration) {
        values_[counter][run.benchmark_name()] = value->second.value;
    } else if (run.aggregate_name == "median") {
        values_[counter][run.run_name.str()] = value->second.value; // with repetitions
    }
}

void RatioReporter::Finalize() {
    ConsoleReporter::Finalize();
    for (const Table& table : tables_) {
        print(table);
    }
}

void RatioReporter::print(const Table& table) {
    int labelWidth = 10;
    for (const Row& row : table.rows) {
        labelWidth = std::max(labelWidth, static_cast<int>(row.label.size()));
    }
    const std::string baselineTitle = table.baseline + " " + table.unit;
    const std::string ratio = table.baseline + " time ratio";
    const auto width = [](const std::string& title) {
        return std::max(14, static_cast<int>(title.size()));
    };
    const int valueWidth = width(table.unit);
    const int baselineWidth = width(baselineTitle);
    const int ratioWidth = width(ratio);
    std::printf("\n%-*s %*s %*s %*s\n", labelWidth, "operation", valueWidth, table.unit.c_str(),
                baselineWidth, baselineTitle.c_str(), ratioWidth, ratio.c_str());
    auto& values = values_[table.counter];
    for (const Row& row : table.rows) {
        const double value = values[row.benchmark];
        const double baseline = values[row.baseline];
        if (value > 0 && baseline > 0) {
            std::printf("%-*s %*.1f %*.1f %*.2fx\n", labelWidth, row.label.c_str(), valueWidth,
                        value * table.scale, baselineWidth, baseline * table.scale, ratioWidth - 1,
                        table.isTime ? value / baseline : baseline / value);
        }
    }
}

} // namespace velloway::bench
