// Turning JSON arguments into checked values for a method, and a method's
// result and type information back into JSON.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/control.h"

namespace kr460::host {

// Checks `args` (a JSON array) against the method's [in] parameters: count,
// type and range (an unsigned char is 0..255, an unsigned value is never
// negative, a long fits 32 bits). On success fills *out; otherwise returns
// false and a message naming the parameter.
bool MarshalArguments(const MethodInfo &method, const nlohmann::json &args, std::vector<Value> *out,
                      std::string *error);

// The [out,retval] value as JSON: a number, a string, or null.
nlohmann::json RetvalToJson(const Value &v);

// The type information of a class: one object per method.
nlohmann::json MethodsToJson(const std::vector<MethodInfo> &table);

}  // namespace kr460::host
