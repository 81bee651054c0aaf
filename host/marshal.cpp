#include "host/marshal.h"

#include <cstdint>

#include "component/param_types.h"

namespace kr460::host {
namespace {

using component::IsRetval;
using component::TypeKind;
using component::TypeOf;

// Building a std::string from a null pointer is undefined, so a null table text becomes empty.
std::string Str(const char *s) { return s ? s : ""; }

bool MarshalOne(const KRParamInfo &p, const nlohmann::json &a, Value *out, std::string *error) {
  const std::string name = Str(p.name), type = Str(p.type_name);
  const component::AutomationType *t = HostCanPass(p) ? TypeOf(p.vt) : nullptr;
  if (t != nullptr && t->kind == TypeKind::kNumber) {
    // Only whole numbers: 1.5 or "1" is a type error, not a conversion.
    if (!a.is_number_integer()) {
      *error = "parameter " + name + " must be an integer (" + type + ")";
      return false;
    }
    // A large unsigned JSON number does not fit int64; it is out of range anyway.
    if (a.is_number_unsigned() && a.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      *error = "parameter " + name + " is out of range for " + type;
      return false;
    }
    int64_t v = a.get<int64_t>();
    if (v < t->min || v > t->max) {
      *error = "parameter " + name + " is out of range for " + type + " (" +
               std::to_string(t->min) + ".." + std::to_string(t->max) + ")";
      return false;
    }
    *out = Value::Int(v);
    return true;
  }
  if (t != nullptr && t->kind == TypeKind::kText) {
    if (a.is_null()) {
      *out = Value::Null();
      return true;
    }
    if (!a.is_string()) {
      *error = "parameter " + name + " must be a string or null (BSTR)";
      return false;
    }
    *out = Value::Text(a.get<std::string>());
    return true;
  }
  *error = "parameter " + name + " has a type the host cannot pass";
  return false;
}

}  // namespace

bool HostCanPass(const KRParamInfo &p) { return component::IsParameterType(p.vt, IsRetval(p)); }

bool MarshalArguments(const KRMethodInfo &method, const nlohmann::json &args,
                      std::vector<Value> *out, std::string *error) {
  // Cleared first, so no value of an earlier call survives, even when args is refused.
  out->clear();
  if (!args.is_array()) {
    *error = "args must be an array";
    return false;
  }
  // The caller does not supply the [out,retval] parameter: a method with two [in] parameters and a
  // retval wants 2 arguments.
  size_t wanted = 0;
  for (uint32_t i = 0; i < method.param_count; ++i)
    if (!IsRetval(method.params[i])) ++wanted;
  if (args.size() != wanted) {
    *error = Str(method.name) + " takes " + std::to_string(wanted) + " argument" +
             (wanted == 1 ? "" : "s") + ", got " + std::to_string(args.size());
    return false;
  }
  // next counts JSON arguments while i counts table rows; they drift apart once a retval row is
  // skipped. The size check above keeps args[next++] in range.
  size_t next = 0;
  for (uint32_t i = 0; i < method.param_count; ++i) {
    const KRParamInfo &p = method.params[i];
    if (IsRetval(p)) continue;
    Value v;
    if (!MarshalOne(p, args[next++], &v, error)) {
      // Values converted before the failing one may hold texts, so they are wiped before the
      // vector lets go of them.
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
      // The text goes in without a UTF-8 check, and nlohmann's dump throws on invalid UTF-8 unless
      // told otherwise, so whoever writes this JSON must choose the error handler.
      return v.text;
    case Value::Kind::kNull:
      break;
  }
  return nullptr;
}

nlohmann::json MethodsToJson(std::span<const KRMethodInfo> table) {
  nlohmann::json list = nlohmann::json::array();
  for (const KRMethodInfo &m : table) {
    nlohmann::json params = nlohmann::json::array();
    for (uint32_t i = 0; i < m.param_count; ++i) {
      const KRParamInfo &p = m.params[i];
      params.push_back({{"name", Str(p.name)},
                        {"type", Str(p.type_name)},
                        {"direction", IsRetval(p) ? "out,retval" : "in"}});
    }
    list.push_back(
        {{"dispid", m.dispid}, {"name", Str(m.name)}, {"params", params}, {"help", Str(m.help)}});
  }
  return list;
}

}  // namespace kr460::host
