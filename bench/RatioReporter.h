#pragma once

#include <benchmark/benchmark.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velloway::bench {

// Prints the usual console table, then one line per operation: its rate, the rate of its
// baseline measured in the same run, and how many times longer the operation takes. With
// repetitions the medians are compared.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Row {
        std::string label;     // the operation's name in the ratio table
        std::string benchmark; // the full name of its benchmark
        std::string baseline;  // the full name of the baseline's benchmark
    };

    struct Table {
        std::string counter;  // the rate compared: "bytes_per_second", "items_per_second"
        std::string unit;     // how a scaled rate reads: "MB/s"
        double scale = 1;     // multiplies every rate before printing
        std::string baseline; // what the baseline is called in the column titles
        std::vector<Row> rows;
    };

    explicit RatioReporter(Table table) : table_(std::move(table)) {}

    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    Table table_;
    std::map<std::string, double> rates_;
};

} // namespace velloway::bench
