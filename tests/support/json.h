// Parses the JSON text that a test got from the module, the host or a page.
#ifndef KELP_TESTS_SUPPORT_JSON_H_
#define KELP_TESTS_SUPPORT_JSON_H_

#include <json/value.h>

#include <string>

// The value that `text` holds; a null value, with a test failure that
// quotes the text and the parser's complaint, when it is not valid JSON.
Json::Value parseJson(const std::string& text);

#endif  // KELP_TESTS_SUPPORT_JSON_H_
