// Names each case of a parameterised test after the `what` field of its
// table entry, so that a failure says which entry it was.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &info) const
    {
        return info.param.what;
    }
};
