#include "host/json_text.h"

#include <string>
#include <utility>
#include <vector>

#include "crypto/wipe.h"

namespace kr460::host {
namespace {

using nlohmann::json;

// Builds the value from the parser's events, one level per open array or
// object, and stops the parser at the first bracket beyond the limit.
class Builder {
 public:
  explicit Builder(json *root) : root_(root) { open_.reserve(kMaxJsonDepth); }

  bool too_deep() const { return too_deep_; }

  bool null() { return Put(nullptr); }
  bool boolean(bool v) { return Put(v); }
  bool number_integer(json::number_integer_t v) { return Put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return Put(v); }
  bool number_float(json::number_float_t v, const json::string_t &) { return Put(v); }
  bool string(json::string_t &v) { return Put(std::move(v)); }
  bool binary(json::binary_t &v) { return Put(json::binary(std::move(v))); }
  bool start_object(std::size_t) { return Open(json::object()); }
  bool key(json::string_t &k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(json::array()); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string &, const json::exception &) { return false; }

 private:
  // Puts v into the innermost open value, or makes it the root; returns
  // where it now lives. A repeated key keeps its last value.
  json *Place(json v) {
    if (open_.empty()) {
      *root_ = std::move(v);
      return root_;
    }
    json &parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    json &slot = parent[key_];
    WipeJson(&slot);
    slot = std::move(v);
    return &slot;
  }
  bool Put(json v) {
    Place(std::move(v));
    return true;
  }
  bool Open(json v) {
    if (open_.size() == kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(Place(std::move(v)));
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  json *root_;
  std::vector<json *> open_;  // the arrays and objects not yet closed, outermost first
  std::string key_;
  bool too_deep_ = false;
};

}  // namespace

JsonParse ParseJsonText(std::string_view text, json *out) {
  *out = nullptr;
  Builder builder(out);
  if (json::sax_parse(text, &builder)) return JsonParse::kOk;
  WipeJson(out);
  *out = nullptr;
  return builder.too_deep() ? JsonParse::kTooDeep : JsonParse::kSyntax;
}

void WipeJson(json *j) {
  if (j->is_string()) {
    auto &s = j->get_ref<std::string &>();
    if (!s.empty()) SecureWipe(s.data(), s.size());
    s.clear();
  } else if (j->is_structured()) {
    for (auto &e : *j) WipeJson(&e);
  }
}

}  // namespace kr460::host
