#pragma once
#include <nlohmann/json.hpp>

// Results keep their fields in the order they were written.
using Json = nlohmann::ordered_json;
