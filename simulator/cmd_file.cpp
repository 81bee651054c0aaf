// File system commands: select (0xA4), create the root or a directory
// (0xE0), create a file (0xE1), erase (0xE4), update (0xD6), file info (0xCE).
#include "simulator/commands.h"

#include <algorithm>

namespace kr460sim {

bool HasFileSystem(const Ctx& c) { return c.state.root && c.session.cwd; }

Node* FindInCwd(const Ctx& c, std::uint16_t id) {
  return c.session.cwd ? c.session.cwd->Child(id) : nullptr;
}

namespace {

// Room for `extra` more bytes of file data in dir and in the token.
bool HasRoom(const Ctx& c, const Node& dir, std::size_t extra) {
  if (c.state.UsedBytes() + extra > kCapacity) return false;
  if (dir.dir_size != 0 && dir.FileBytes() + extra > dir.dir_size) return false;
  return true;
}

}  // namespace

Reply CmdSelect(Ctx& c, const Request& r) {
  if (!r.data.empty() || r.length_field != 0) return Status(sw::kBadLength);
  if (!HasFileSystem(c)) return Status(sw::kNoFileSystem);
  const std::uint16_t id = r.Id();
  if (id == kRootId) {
    c.session.cwd = c.state.root.get();
    return {};
  }
  if (id == 0) {  // the parent; the root is its own parent
    if (c.session.cwd->parent) c.session.cwd = c.session.cwd->parent;
    return {};
  }
  Node* n = FindInCwd(c, id);
  if (!n) return Status(sw::kFileNotFound);
  if (!n->is_dir) return Status(sw::kFileType);
  c.session.cwd = n;
  return {};
}

// Data: id (LE), size (24 bits LE). Identifier 3F00 creates the root, which
// exists only after a fresh create or until an erase.
Reply CmdCreateDir(Ctx& c, const Request& r) {
  if (r.p1 != 0 || r.p2 != 0) return Status(sw::kBadP1P2);
  if (r.data.size() != 5) return Status(sw::kBadLength);
  if (!c.session.dev_verified) return Status(sw::kDevPinNotVerified);
  const std::uint16_t id = static_cast<std::uint16_t>(r.data[0] | r.data[1] << 8);
  const std::uint32_t size =
      static_cast<std::uint32_t>(r.data[2] | r.data[3] << 8 | r.data[4] << 16);
  if (id == kRootId) {
    if (c.state.root) return Status(sw::kDirExists);
    c.state.root = MakeDir(kRootId, size);
    c.session.cwd = c.state.root.get();
    Reply rep;
    rep.changed = true;
    return rep;
  }
  if (!HasFileSystem(c)) return Status(sw::kNoFileSystem);
  if (id == 0) return Status(sw::kBadData);
  if (Node* n = FindInCwd(c, id)) return Status(n->is_dir ? sw::kDirExists : sw::kFileExists);
  c.session.cwd->AddChild(MakeDir(id, size));
  Reply rep;
  rep.changed = true;
  return rep;
}

// Data: id (LE), size (16 bits LE), kind.
Reply CmdCreateFile(Ctx& c, const Request& r) {
  if (r.p1 != 0 || r.p2 != 0) return Status(sw::kBadP1P2);
  if (r.data.size() != 5 || r.length_field != 5) return Status(sw::kBadLength);
  if (!HasFileSystem(c)) return Status(sw::kNoFileSystem);
  if (!c.session.dev_verified) return Status(sw::kDevPinNotVerified);
  const std::uint16_t id = static_cast<std::uint16_t>(r.data[0] | r.data[1] << 8);
  const std::uint16_t size = static_cast<std::uint16_t>(r.data[2] | r.data[3] << 8);
  if (id == 0 || id == kRootId) return Status(sw::kBadData);
  if (Node* n = FindInCwd(c, id)) return Status(n->is_dir ? sw::kDirExists : sw::kFileExists);
  if (!HasRoom(c, *c.session.cwd, size)) return Status(sw::kNoSpace);
  c.session.cwd->AddChild(MakeFile(id, size, r.data[4]));
  Reply rep;
  rep.changed = true;
  return rep;
}

Reply CmdErase(Ctx& c, const Request& r) {
  if (r.p1 != 0 || r.p2 != 0) return Status(sw::kBadP1P2);
  if (!r.data.empty() || r.length_field != 0) return Status(sw::kBadLength);
  if (!c.state.root) return Status(sw::kNoFileSystem);
  if (!c.session.dev_verified) return Status(sw::kDevPinNotVerified);
  c.session.cwd = nullptr;
  c.state.root.reset();
  Reply rep;
  rep.changed = true;
  return rep;
}

// Data: offset (LE16), n (LE16), n bytes.
Reply CmdUpdateFile(Ctx& c, const Request& r) {
  if (r.data.size() < 4 || r.length_field != r.data.size()) return Status(sw::kBadLength);
  const std::size_t off = static_cast<std::size_t>(r.data[0] | r.data[1] << 8);
  const std::size_t n = static_cast<std::size_t>(r.data[2] | r.data[3] << 8);
  if (n != r.data.size() - 4) return Status(sw::kBadLength);
  if (!HasFileSystem(c)) return Status(sw::kNoFileSystem);
  if (!c.session.dev_verified) return Status(sw::kDevPinNotVerified);
  Node* f = FindInCwd(c, r.Id());
  if (!f) return Status(sw::kFileNotFound);
  if (f->is_dir || f->kind == kKindPublicKey || f->kind == kKindPrivateKey)
    return Status(sw::kFileType);
  if (off > f->data.size() || n > f->data.size() - off) return Status(sw::kOffsetBeyondSize);
  std::copy(r.data.begin() + 4, r.data.end(), f->data.begin() + static_cast<std::ptrdiff_t>(off));
  Reply rep;
  rep.changed = n != 0;
  return rep;
}

// Answers size (LE16) and kind.
Reply CmdFileInfo(Ctx& c, const Request& r) {
  if (!r.data.empty() || r.length_field != 0) return Status(sw::kBadLength);
  if (!HasFileSystem(c)) return Status(sw::kNoFileSystem);
  Node* f = FindInCwd(c, r.Id());
  if (!f) return Status(sw::kFileNotFound);
  if (f->is_dir) return Status(sw::kFileType);
  const std::size_t size = f->data.size();
  return Reply{
      {static_cast<std::uint8_t>(size & 0xFF), static_cast<std::uint8_t>(size >> 8), f->kind},
      sw::kOk,
      false};
}

}  // namespace kr460sim
