// Names parameterized test cases after their `name` field.
#pragma once

#include <cctype>
#include <string>

#include <gtest/gtest.h>

namespace feedwatch::testing {

struct by_case_name {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& tested) const {
        std::string name = tested.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    }
};

} // namespace feedwatch::testing
