// Links where a copy expects directories: in the destination from the start,
// and in either tree swapped in while the copy runs (a thread exchanging
// entries with renameat2). Nothing from outside the source may reach the
// destination, and nothing may be written outside the destination.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/treecopy/temp_tree.h"
#include "treecopy/tree_copy.h"

namespace treecopy {
namespace {

using testing::TempTree;
using Entries = std::vector<std::string>;

constexpr char kSecret[] = "bytes from outside the source";
// Each race runs this long, or this many copies, whichever ends first.
constexpr auto kRaceTime = std::chrono::milliseconds(1500);
constexpr int kRaceCopies = 300;

// Keeps exchanging the pairs of entries, one pair after the other, until it
// is destroyed.
class Exchanger {
 public:
  explicit Exchanger(std::vector<std::pair<std::string, std::string>> pairs)
      : pairs_(std::move(pairs)), thread_([this] { Run(); }) {}
  ~Exchanger() {
    stop_ = true;
    thread_.join();
  }
  Exchanger(const Exchanger &) = delete;
  Exchanger &operator=(const Exchanger &) = delete;

  long exchanges() const { return exchanges_; }

 private:
  void Run() {
    while (!stop_) {
      for (const auto &[a, b] : pairs_) {
        if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
          ++exchanges_;
        }
      }
    }
  }

  std::vector<std::pair<std::string, std::string>> pairs_;
  std::atomic<bool> stop_{false};
  std::atomic<long> exchanges_{0};
  std::thread thread_;
};

// Runs `copy(round)` until the race time or count is used up.
template <typename Copy>
int Race(Copy copy) {
  const auto end = std::chrono::steady_clock::now() + kRaceTime;
  int round = 0;
  while (round < kRaceCopies && std::chrono::steady_clock::now() < end) copy(round++);
  return round;
}

bool IsPlainFile(const std::string &entry) {
  return entry.back() != '/' && entry.find(" -> ") == std::string::npos &&
         entry.find(" (special)") == std::string::npos;
}

TEST(TreeCopyLinksInDestination, AreLeftAloneAndTheirSubtreesSkipped) {
  TempTree tree;
  tree.File("src/sub/f", "into the link");
  tree.File("src/sub/deeper/g", "into the link");
  tree.File("src/to-file/f", "into the link");
  tree.File("src/real/inner/h", "copied");
  tree.File("src/top", "copied");
  tree.File("elsewhere/kept", "kept");
  tree.Link("out/sub", tree / "elsewhere");
  tree.Link("out/to-file", tree / "elsewhere/kept");
  tree.Link("out/real/inner", "../../elsewhere");
  const Entries elsewhere = tree.Listing("elsewhere");

  EXPECT_TRUE(CopyTree(tree / "src", tree / "out"));
  EXPECT_EQ(tree.Listing("elsewhere"), elsewhere);
  EXPECT_EQ(tree.Read("elsewhere/kept"), "kept");
  EXPECT_EQ(tree.Listing("out"),
            (Entries{"real/", "real/inner -> ../../elsewhere", "sub -> " + tree / "elsewhere",
                     "to-file -> " + tree / "elsewhere/kept", "top"}));
}

TEST(TreeCopyChangingSource, NeverCopiesWhatLiesOutside) {
  TempTree tree;
  // The outside directory holds the names the inside one holds, so that a
  // path walked again by name would find them.
  tree.File("outside/secret", kSecret, 0600);
  for (const char *name : {"a", "b", "c", "sub/d", "sub/e"}) {
    tree.File(std::string("src/dir/") + name, "inside");
    tree.File(std::string("outside/dir/") + name, kSecret, 0600);
  }
  tree.File("src/file", "inside");
  tree.Link("src/link-to-file", tree / "outside/secret");
  tree.Link("src/link-to-dir", tree / "outside/dir");
  const Entries outside = tree.Listing("outside");

  long exchanges = 0;
  int copied = 0;
  {
    Exchanger exchanger({{tree / "src/dir", tree / "src/link-to-dir"},
                         {tree / "src/file", tree / "src/link-to-file"}});
    copied =
        Race([&](int round) { CopyTree(tree / "src", tree / ("out/" + std::to_string(round))); });
    exchanges = exchanger.exchanges();
  }
  ASSERT_GT(exchanges, 0);

  int files = 0;
  for (const std::string &entry : tree.Listing("out")) {
    if (!IsPlainFile(entry)) continue;
    ++files;
    ASSERT_EQ(tree.Read("out/" + entry), "inside") << entry << " after " << copied << " copies";
  }
  EXPECT_GT(files, copied) << "the copies copied next to nothing";
  EXPECT_EQ(tree.Listing("outside"), outside);
}

TEST(TreeCopyChangingDestination, NeverWritesOutsideIt) {
  TempTree tree;
  tree.Directory("outside");
  tree.File("src/dir/first", "inside");
  tree.Directory("out/dir");
  tree.Link("out/link", tree / "outside");

  long exchanges = 0;
  int copied = 0;
  {
    Exchanger exchanger({{tree / "out/dir", tree / "out/link"}});
    copied = Race([&](int round) {
      // A new file each round, so that every copy has something to write.
      tree.File("src/dir/" + std::to_string(round), "inside");
      CopyTree(tree / "src", tree / "out");
    });
    exchanges = exchanger.exchanges();
  }
  ASSERT_GT(exchanges, 0);
  EXPECT_EQ(tree.Listing("outside"), Entries{}) << "after " << copied << " copies";
  // The directory, under whichever name it ended, got files.
  EXPECT_GT(tree.Listing("out").size(), 3u);
}

}  // namespace
}  // namespace treecopy
