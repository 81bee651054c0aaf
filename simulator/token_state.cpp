#include "simulator/token_state.h"

#include "simulator/sim_crypto.h"

namespace kr460sim {

PinRecord MakePinRecord(const std::vector<std::uint8_t>& pin, std::uint8_t try_limit,
                        std::uint32_t rounds) {
  PinRecord r;
  RandomBytes(r.salt);
  r.iterations = rounds;
  r.hash = Pbkdf2Sha256(pin, r.salt, r.iterations);
  r.try_limit = try_limit;
  r.remaining = try_limit;
  return r;
}

bool PinMatches(const PinRecord& rec, const std::uint8_t* pin, std::size_t len) {
  auto h = Pbkdf2Sha256({pin, len}, rec.salt, rec.iterations);
  bool eq = ConstantTimeEqual(h, rec.hash);
  Wipe(h.data(), h.size());
  return eq;
}

Node* Node::Child(std::uint16_t cid) const {
  for (const auto& c : children)
    if (c->id == cid) return c.get();
  return nullptr;
}

Node* Node::AddChild(std::unique_ptr<Node> n) {
  n->parent = this;
  children.push_back(std::move(n));
  return children.back().get();
}

std::size_t Node::FileBytes() const {
  std::size_t total = data.size();
  for (const auto& c : children) total += c->FileBytes();
  return total;
}

std::unique_ptr<Node> MakeDir(std::uint16_t id, std::uint32_t size) {
  auto n = std::make_unique<Node>();
  n->id = id;
  n->is_dir = true;
  n->dir_size = size;
  return n;
}

std::unique_ptr<Node> MakeFile(std::uint16_t id, std::uint16_t size, std::uint8_t kind) {
  auto n = std::make_unique<Node>();
  n->id = id;
  n->kind = kind;
  n->data.assign(size, 0);
  return n;
}

std::unique_ptr<Node> CloneTree(const Node& n, Node* parent) {
  auto c = std::make_unique<Node>();
  c->id = n.id;
  c->is_dir = n.is_dir;
  c->kind = n.kind;
  c->dir_size = n.dir_size;
  c->data = n.data;
  c->parent = parent;
  for (const auto& ch : n.children) c->children.push_back(CloneTree(*ch, c.get()));
  return c;
}

}  // namespace kr460sim
