// Turning JSON arguments into checked values for a method, and a method's
// result and type information back into JSON, all read from the method's
// row of its control's table.
#pragma once
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "host/control.h"

namespace kr460::host {

// True when the host can pass a parameter of this type and direction: [in]
// numbers (long, unsigned long, unsigned short, unsigned char) and strings;
// [out,retval] long, unsigned long, strings and VARIANTs.
bool HostCanPass(const KRParamInfo &p);

// Checks `args` (a JSON array) against the method's [in] parameters: count,
// type and range (an unsigned char is 0..255, an unsigned value is never
// negative, a long fits 32 bits). On success fills *out; otherwise returns
// false and a message naming the parameter.
bool MarshalArguments(const KRMethodInfo &method, const nlohmann::json &args,
                      std::vector<Value> *out, std::string *error);

// The [out,retval] value as JSON: a number, a string, or null.
nlohmann::json RetvalToJson(const Value &v);

// The type information of a class: one object per method.
nlohmann::json MethodsToJson(std::span<const KRMethodInfo> table);

}  // namespace kr460::host
