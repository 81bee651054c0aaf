// A test tree of either form with "/" between the components of relative
// paths: the cases that both forms run are written once over it. A form
// (PosixTreeForm in temp_tree.h, WinTreeForm in windows/win_tree.h) names
//   Tree                        its tree class
//   Marks, kPlain               what a copy keeps of a file besides its
//                               bytes (permission bits, attribute flags),
//                               and what a file is made with by default
//   kMarked, kOtherMarked       two other values of it
//   Native(relative)            the path in the form's own separators
//   MarksOf(tree, native)
//   SetTime(tree, native, t), TimeOf(tree, native), kPastTime
//                               the modification time, in the form's units
#pragma once
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace treecopy::testing {

template <typename Form>
class SharedTree {
 public:
  using Marks = typename Form::Marks;

  const std::string &root() const { return tree_.root(); }
  std::string operator/(const std::string &relative) const {
    return tree_ / Form::Native(relative);
  }
  void Directory(const std::string &relative) const { tree_.Directory(Form::Native(relative)); }
  void File(const std::string &relative, const std::string &contents,
            Marks marks = Form::kPlain) const {
    tree_.File(Form::Native(relative), contents, marks);
  }
  // Plain files: each path with its contents.
  void Files(std::initializer_list<std::pair<const char *, const char *>> files) const {
    for (const auto &[relative, contents] : files) File(relative, contents);
  }
  std::string Read(const std::string &relative) const { return tree_.Read(Form::Native(relative)); }
  bool Exists(const std::string &relative) const { return tree_.Exists(Form::Native(relative)); }
  std::vector<std::string> Listing(const std::string &relative) const {
    return tree_.Listing(Form::Native(relative));
  }
  Marks MarksOf(const std::string &relative) const {
    return Form::MarksOf(tree_, Form::Native(relative));
  }
  void SetTime(const std::string &relative, unsigned long long time) const {
    Form::SetTime(tree_, Form::Native(relative), time);
  }
  unsigned long long TimeOf(const std::string &relative) const {
    return Form::TimeOf(tree_, Form::Native(relative));
  }

 private:
  typename Form::Tree tree_;
};

}  // namespace treecopy::testing
