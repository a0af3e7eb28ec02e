/*
 * Turns JSON text into a value through jsoncpp's stream reader, recording a non-fatal gtest
 * failure so the calling test carries on.
 */
#include "tests/support/json.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <sstream>

Json::Value parseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  Json::Value value;
  std::string errors;
  std::istringstream in(text);
  if (!Json::parseFromStream(builder, in, &value, &errors)) {
    ADD_FAILURE() << "not JSON (" << errors << "): " << text;
    return {};
  }
  return value;
}
