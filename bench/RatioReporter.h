#pragma once

#include <benchmark/benchmark.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velloway::bench {

// Prints the usual console table, then one table per compared counter with one line per
// operation: its value, the value of its baseline measured in the same run, and how many
// times longer the operation takes. With repetitions the medians are compared.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Row {
        std::string label;     // the operation's name in the ratio table
        std::string benchmark; // the full name of its benchmark
        std::string baseline;  // the full name of the baseline's benchmark
    };

    struct Table {
        std::string counter;  // the counter compared: "bytes_per_second", "items_per_second"
        std::string unit;     // how a scaled value reads: "MB/s", "median us"
        double scale = 1;     // multiplies every value before printing
        std::string baseline; // what the baseline is called in the column titles
        std::vector<Row> rows;
        bool isTime = false; // a duration, where more is slower, instead of a rate
    };

    explicit RatioReporter(Table table) : tables_{std::move(table)} {}
    explicit RatioReporter(std::vector<Table> tables) : tables_(std::move(tables)) {}

    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    void record(const Run& run, const std::string& counter);
    void print(const Table& table);

    std::vector<Table> tables_;
    std::map<std::string, std::map<std::string, double>> values_; // by counter, then benchmark
};

} // namespace velloway::bench
