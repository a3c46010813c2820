#pragma once
// A JSON value as the pages' answers write it: compact, and with every text from outside (file,
// recipe and station names) that is not UTF-8 carrying U+FFFD rather than failing the answer.
#include <nlohmann/json.hpp>
#include <string>

inline std::string JsonText(const nlohmann::ordered_json& json) {
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
