/*
 * Turns the command line's names into a stream of items, pulled one at a time by calls to next. A
 * stack of frames, one per directory on the current path, replaces recursion: next serves the
 * deepest frame, enter pushes a listed subdirectory and leave pops an exhausted one, so the walk
 * is depth first. A new name is taken only once the stack is empty. The frames from open_from_ to
 * the top hold open directories and those before it are closed, which enter, leave and
 * let_go_of_one must keep in step.
 */
#include "driver/input_walk.h"

#include <algorithm>
#include <utility>

namespace nolk {

InputWalk::InputWalk(Host& host, std::vector<std::string> names, bool recurse, const NameFilter& filter)
    : host_(host), filter_(filter), names_(std::move(names)), recurse_(recurse), walk_current_(recurse && names_.empty()) {}

bool InputWalk::enter(std::unique_ptr<Directory> directory, std::string name, std::string prefix) {
  if (!directory) return false;
  Frame frame{std::move(name), std::move(prefix), std::move(directory), {}, 0, 0};
  if (!frame.directory->list(frame.entries)) return false;
  // std::string compares as unsigned bytes: the byte order of the names.
  std::sort(frame.entries.begin(), frame.entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  // Scans back for the last subdirectory. With a, b (a directory) and c, files_from becomes 2 and
  // only c may be left unopened; without subdirectories it stays 0, so that holds for the whole
  // listing.
  for (size_t i = frame.entries.size(); i-- > 0;) {
    if (frame.entries[i].type == EntryType::kDirectory) {
      frame.files_from = i + 1;
      break;
    }
  }
  frames_.push_back(std::move(frame));
  // The 33rd open frame closes the highest open one, so open_from_ goes from 0 to 1.
  if (frames_.size() - open_from_ > kWalkOpenDirectories) frames_[open_from_++].directory->close();
  return true;
}

bool InputWalk::not_yet(InputItem& item) {
  // Undoes the increment in next, so the same entry is tried again.
  --frames_.back().next;
  item = {{}, InputItem::Kind::kLater, {}, {}, {}};
  return true;
}

bool InputWalk::not_yet_named(InputItem& item) {
  item = {{}, InputItem::Kind::kLater, {}, {}, {}};
  return true;
}

bool InputWalk::let_go_of_one() {
  // The deepest directory must stay open, since the caller retries its open through it.
  if (frames_.size() - open_from_ < 2) return false;
  frames_[open_from_++].directory->close();
  return true;
}

InputWalk::Left InputWalk::leave(bool later) {
  size_t deepest = frames_.size() - 1;
  bool reopened = true;
  // Only the deepest frame is open, so its parent has to be reopened through it before it is
  // popped. After a walk 33 deep, this happens at two frames with open_from_ 1, which then returns
  // to 0.
  if (deepest > 0 && deepest == open_from_) {
    Frame& above = frames_[deepest - 1];
    bool no_descriptor = false;
    reopened = above.directory->reopen_above(*frames_[deepest].directory, no_descriptor);
    // Returns before anything changes, so a later call can repeat the whole step.
    if (!reopened && no_descriptor && later) return Left::kNotYet;
    // Marks the parent's remaining entries as taken, as they can no longer be opened through it.
    if (!reopened) above.next = above.entries.size();
    --open_from_;
  }
  frames_.pop_back();
  return reopened ? Left::kLeft : Left::kMoved;
}

// A directory's name as the prefix of its entries' names: "tree" and
// "tree/" both give "tree/a" (the host's separator joins them).
static std::string prefix_of(const Host& host, const std::string& name) {
  if (!name.empty() && host.name_start(name) == name.size()) return name;
  return name + host.path_separator();
}

bool InputWalk::next(InputItem& item, bool later) {
  for (;;) {
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.next == f.entries.size()) {
        const Left left = leave(later);
        if (left == Left::kNotYet) {
          item = {{}, InputItem::Kind::kLater, {}, {}, {}};
          return true;
        }
        if (left == Left::kMoved) {
          // The directory above was moved away while the walk was below it.
          item = {frames_.back().name, InputItem::Kind::kUnlistable, {}, {}, {}};
          return true;
        }
        continue;
      }
      const bool files_only = f.next >= f.files_from;
      const DirEntry& e = f.entries[f.next++];
      std::string name = f.prefix + e.name;
      switch (e.type) {
        case EntryType::kRegular: {
          if (!filter_.takes_file(e.name)) continue;
          if (leave_opens_ && files_only) {
            // The item shares ownership of the directory, which therefore outlives the frame if
            // the walk leaves it before the file is opened.
            item = {std::move(name), InputItem::Kind::kFound, {}, f.directory, e.name};
            return true;
          }
          FoundFile found = f.directory->open_file(e.name);
          if (found.no_descriptor && later) return not_yet(item);
          while (found.no_descriptor && let_go_of_one()) found = f.directory->open_file(e.name);
          if (found.passed_over) continue;
          item = {std::move(name), InputItem::Kind::kFound, std::move(found), {}, {}};
          return true;
        }
        case EntryType::kDirectory: {
          if (!filter_.enters_directory(e.name)) continue;
          FoundDirectory sub = f.directory->open_subdirectory(e.name);
          if (sub.no_descriptor && later) return not_yet(item);
          while (sub.no_descriptor && let_go_of_one()) sub = f.directory->open_subdirectory(e.name);
          if (sub.passed_over) continue;  // a link by now, or no directory
          std::string prefix = prefix_of(host_, name);
          // enter gets a copy of the name, as a failure still has to report it. A push may move
          // the frames, so f and e are not to be used afterwards.
          if (!enter(std::move(sub.directory), name, std::move(prefix))) {
            item = {std::move(name), InputItem::Kind::kUnlistable, {}, {}, {}};
            return true;
          }
          continue;
        }
        case EntryType::kSymlink:
        case EntryType::kOther:
          continue;  // links are not followed; FIFOs, devices and sockets are not searched
      }
    }
    if (next_name_ < names_.size()) {
      const std::string& named = names_[next_name_];
      if (recurse_ && host_.is_directory(named)) {
        FoundDirectory top = host_.open_directory(named, true);
        // Taken again by the next call, as an entry is.
        if (top.no_descriptor && later) return not_yet_named(item);
        // The name is moved out only after the kLater return above, which needs it intact for the
        // retry.
        std::string name = std::move(names_[next_name_++]);
        if (!enter(std::move(top.directory), name, prefix_of(host_, name))) {
          item = {std::move(name), InputItem::Kind::kUnlistable, {}, {}, {}};
          return true;
        }
        continue;
      }
      item = {std::move(names_[next_name_++]), InputItem::Kind::kNamed, {}, {}, {}};
      return true;
    }
    if (walk_current_) {
      FoundDirectory top = host_.open_directory(".", true);
      if (top.no_descriptor && later) return not_yet_named(item);
      // Cleared only once the open is not postponed, so that a kLater answer leaves the current
      // directory still to be walked.
      walk_current_ = false;
      if (!enter(std::move(top.directory), ".", "")) {
        item = {".", InputItem::Kind::kUnlistable, {}, {}, {}};
        return true;
      }
      continue;
    }
    return false;
  }
}

}  // namespace nolk
