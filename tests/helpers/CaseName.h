#pragma once

#include <cctype>
#include <gtest/gtest.h>
#include <string>

namespace velloway::test {

// Names a table-driven test after its row's `name`, with every other character as '_'.
struct ByCaseName {
    template <typename Row> std::string operator()(const testing::TestParamInfo<Row>& row) const {
        std::string name = row.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    }
};

} // namespace velloway::test
