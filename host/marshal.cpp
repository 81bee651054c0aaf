#include "host/marshal.h"

#include <cstdint>
#include <limits>

namespace kr460::host {
namespace {

struct Range {
  int64_t lo, hi;
};

bool RangeOf(ParamType t, Range *r) {
  switch (t) {
    case ParamType::kLong:
      *r = {INT32_MIN, INT32_MAX};
      return true;
    case ParamType::kULong:
      *r = {0, UINT32_MAX};
      return true;
    case ParamType::kUShort:
      *r = {0, UINT16_MAX};
      return true;
    case ParamType::kUChar:
      *r = {0, UINT8_MAX};
      return true;
    default:
      return false;
  }
}

bool MarshalOne(const ParamInfo &p, const nlohmann::json &a, Value *out, std::string *error) {
  Range r{};
  if (RangeOf(p.type, &r)) {
    // Only whole numbers: 1.5 or "1" is a type error, not a conversion.
    if (!a.is_number_integer()) {
      *error = "parameter " + p.name + " must be an integer (" + ParamTypeName(p.type) + ")";
      return false;
    }
    // A large unsigned JSON number does not fit int64; it is out of range anyway.
    if (a.is_number_unsigned() && a.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      *error = "parameter " + p.name + " is out of range for " + ParamTypeName(p.type);
      return false;
    }
    int64_t v = a.get<int64_t>();
    if (v < r.lo || v > r.hi) {
      *error = "parameter " + p.name + " is out of range for " + ParamTypeName(p.type) + " (" +
               std::to_string(r.lo) + ".." + std::to_string(r.hi) + ")";
      return false;
    }
    *out = Value::Int(v);
    return true;
  }
  if (p.type == ParamType::kString) {
    if (a.is_null()) {
      *out = Value::Null();
      return true;
    }
    if (!a.is_string()) {
      *error = "parameter " + p.name + " must be a string or null (BSTR)";
      return false;
    }
    *out = Value::Text(a.get<std::string>());
    return true;
  }
  *error = "parameter " + p.name + " has a type the host cannot pass";
  return false;
}

}  // namespace

bool MarshalArguments(const MethodInfo &method, const nlohmann::json &args, std::vector<Value> *out,
                      std::string *error) {
  out->clear();
  if (!args.is_array()) {
    *error = "args must be an array";
    return false;
  }
  size_t wanted = 0;
  for (const ParamInfo &p : method.params)
    if (!p.retval) ++wanted;
  if (args.size() != wanted) {
    *error = method.name + " takes " + std::to_string(wanted) + " argument" +
             (wanted == 1 ? "" : "s") + ", got " + std::to_string(args.size());
    return false;
  }
  size_t i = 0;
  for (const ParamInfo &p : method.params) {
    if (p.retval) continue;
    Value v;
    if (!MarshalOne(p, args[i++], &v, error)) {
      for (Value &done : *out) WipeValue(&done);
      out->clear();
      return false;
    }
    out->push_back(std::move(v));
  }
  return true;
}

nlohmann::json RetvalToJson(const Value &v) {
  switch (v.kind) {
    case Value::Kind::kInt:
      return v.number;
    case Value::Kind::kString:
      return v.text;
    case Value::Kind::kNull:
      break;
  }
  return nullptr;
}

nlohmann::json MethodsToJson(const std::vector<MethodInfo> &table) {
  nlohmann::json list = nlohmann::json::array();
  for (const MethodInfo &m : table) {
    nlohmann::json params = nlohmann::json::array();
    for (const ParamInfo &p : m.params)
      params.push_back({{"name", p.name},
                        {"type", p.type_name.empty() ? ParamTypeName(p.type) : p.type_name},
                        {"direction", p.retval ? "out,retval" : "in"}});
    list.push_back({{"dispid", m.dispid}, {"name", m.name}, {"params", params}, {"help", m.help}});
  }
  return list;
}

}  // namespace kr460::host
