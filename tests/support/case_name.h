// Names the rows of a parameterised test after their `name` field, so that a
// failing row reads as the case it stands for.
#ifndef KELP_TESTS_SUPPORT_CASE_NAME_H_
#define KELP_TESTS_SUPPORT_CASE_NAME_H_

#include <gtest/gtest.h>

#include <string>

struct CaseName {
  template <class Row>
  std::string operator()(const testing::TestParamInfo<Row>& row) const {
    return row.param.name;
  }
};

#endif  // KELP_TESTS_SUPPORT_CASE_NAME_H_
