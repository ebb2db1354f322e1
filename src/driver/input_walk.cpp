#include "driver/input_walk.h"

#include <algorithm>
#include <utility>

namespace nolk {

InputWalk::InputWalk(Host& host, std::vector<std::string> names, bool recurse)
    : host_(host), names_(std::move(names)), recurse_(recurse), walk_current_(recurse && names_.empty()) {}

bool InputWalk::enter(const std::string& path, std::string prefix, bool follow_link) {
  Frame frame{std::move(prefix), {}, 0};
  if (!host_.list_directory(path, follow_link, frame.entries)) return false;
  // std::string compares as unsigned bytes: the byte order of the names.
  std::sort(frame.entries.begin(), frame.entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  frames_.push_back(std::move(frame));
  return true;
}

// A directory's name as the prefix of its entries' names: "tree" and
// "tree/" both give "tree/a".
static std::string prefix_of(const std::string& name) {
  return !name.empty() && name.back() == '/' ? name : name + "/";
}

bool InputWalk::next(InputItem& item) {
  for (;;) {
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.next == f.entries.size()) {
        frames_.pop_back();
        continue;
      }
      const DirEntry& e = f.entries[f.next++];
      std::string name = f.prefix + e.name;
      switch (e.type) {
        case EntryType::kRegular:
          item = {std::move(name), InputItem::kFound};
          return true;
        case EntryType::kDirectory:
          if (!enter(name, prefix_of(name), false)) {
            item = {std::move(name), InputItem::kUnlistable};
            return true;
          }
          continue;
        case EntryType::kSymlink:
        case EntryType::kOther:
          continue;  // links are not followed; FIFOs, devices and sockets are not searched
      }
    }
    if (next_name_ < names_.size()) {
      std::string name = std::move(names_[next_name_++]);
      if (recurse_ && host_.is_directory(name)) {
        if (!enter(name, prefix_of(name), true)) {
          item = {std::move(name), InputItem::kUnlistable};
          return true;
        }
        continue;
      }
      item = {std::move(name), InputItem::kNamed};
      return true;
    }
    if (walk_current_) {
      walk_current_ = false;
      if (!enter(".", "", true)) {
        item = {".", InputItem::kUnlistable};
        return true;
      }
      continue;
    }
    return false;
  }
}

}  // namespace nolk
