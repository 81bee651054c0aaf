// The host's view of a control: its type information (the control's own
// method table, as KRMethodInfo rows) and calls over a small value type. The
// script host, the native messaging host and the demo all work through this,
// so no command knows any method by hand.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kr460/automation.h"

namespace kr460::host {

// A value crossing the interface: nothing (a null string, or a result left
// unwritten), a number, or a UTF-8 text.
struct Value {
  enum class Kind { kNull, kInt, kString } kind = Kind::kNull;
  int64_t number = 0;
  std::string text;

  static Value Null() { return {}; }
  static Value Int(int64_t v) { return {Kind::kInt, v, {}}; }
  static Value Text(std::string s) { return {Kind::kString, 0, std::move(s)}; }
};

// Erases a value's text in place (PINs and keys travel as values).
void WipeValue(Value *v);

// One live control object.
class Instance {
 public:
  virtual ~Instance() = default;
  // Calls a method of the class's table with its [in] arguments, already
  // checked against it (MarshalArguments). Returns the method's HRESULT;
  // *retval holds the [out,retval] value, or Null where the method left it
  // unwritten.
  virtual int32_t Invoke(const KRMethodInfo &method, const std::vector<Value> &args,
                         Value *retval) = 0;
  // The token library's result behind the last call and its message text
  // (UTF-8); false when the control does not tell it.
  virtual bool LastResult(uint32_t *code, std::string *text) {
    (void)code;
    (void)text;
    return false;
  }
};

// Receives a text that a control shows to the user; returns when the user
// (or the client) has seen it.
using MessageSink = std::function<void(const std::string &text)>;
// Receives one step of a long operation (index counts from 1).
using ProgressSink = std::function<void(const std::string &id, uint32_t bytes, uint32_t index)>;

// One class of control, reached through its module.
class ControlClass {
 public:
  virtual ~ControlClass() = default;
  virtual const std::string &clsid() const = 0;               // "{...}"
  virtual const std::string &progid() const = 0;              // versioned ProgID
  virtual std::span<const KRMethodInfo> methods() const = 0;  // in DISPID order
  // Creates an instance, or returns null with a reason.
  virtual std::unique_ptr<Instance> Create(std::string *error) = 0;
  // Where the control's user-visible messages and progress go; both may be
  // empty (the module's own default).
  virtual void SetSinks(MessageSink message, ProgressSink progress) = 0;
};

// Finds a class by ProgID (versioned or version-independent). Returns null
// with a reason when none is known. The classes live as long as the resolver.
class ClassResolver {
 public:
  virtual ~ClassResolver() = default;
  virtual ControlClass *Resolve(const std::string &progid, std::string *error) = 0;
};

// Looks a method up by its exact name, or by DISPID; nullptr for none.
const KRMethodInfo *FindMethod(std::span<const KRMethodInfo> table, const std::string &name);
const KRMethodInfo *FindMethod(std::span<const KRMethodInfo> table, int32_t dispid);

}  // namespace kr460::host
