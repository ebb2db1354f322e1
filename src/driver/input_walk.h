// The inputs of a run, in the order they are searched: the named files, and
// under -R the files of each named directory, walked in byte order of the
// entries' names, a subdirectory's files where its name falls.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "driver/name_filter.h"
#include "platform/host.h"

namespace nolk {

struct InputItem {
  enum class Kind {
    kNamed,       // named on the command line: searched as ever
    kFound,       // found by the walk: regular files only, binary ones passed over
    kUnlistable,  // a directory that cannot be read: message 3
    kLater,       // the process holds all the files it may: ask again later
  };
  std::string name;  // as messages and tags show it
  Kind kind = Kind::kNamed;
  FoundFile found;   // kFound: the file, opened through its directory
  // kFound, left to open (InputWalk::leave_opens): the directory to open
  // the entry `entry` through, which stays open while this holds it.
  std::shared_ptr<Directory> open_in;
  std::string entry;
};

class InputWalk {
 public:
  // `names`: the file names of the command line. Under `recurse`, a name
  // that is a directory (a link to one included) is walked, and no names
  // at all walk the current directory, its files named without "./".
  // `filter` chooses among the entries found inside the directories (not
  // what is named).
  InputWalk(Host& host, std::vector<std::string> names, bool recurse, const NameFilter& filter = {});

  // The next input; false when there is none. Lists directories as it
  // reaches them, so that only the directories on the way are held. With
  // `later`, an entry that the process has no file left to open for is
  // kept for the next call and a kLater item stands in for it.
  bool next(InputItem& item, bool later = false);

  // From now on a file after which no subdirectory follows in its
  // directory's listing comes unopened (InputItem::open_in), for the
  // thread that searches it to open: the walk never descends from that
  // directory again, so it stays the deepest until it is left and is never
  // closed under an open. Threads that share a walk then open their files
  // at once, not one after another inside the walk.
  void leave_opens() { leave_opens_ = true; }

  // Closes the highest open directory but the deepest, when the process
  // may open no more files; false when there is none.
  bool let_go_of_one();

 private:
  struct Frame {
    std::string name;    // as messages show it
    std::string prefix;  // the directory's name and a slash ("" for ".")
    std::shared_ptr<Directory> directory;
    std::vector<DirEntry> entries;
    size_t next = 0;
    size_t files_from = 0;  // no subdirectory among the entries from here
  };
  // Lists an opened directory and puts it on the walk; false when it cannot
  // be read.
  bool enter(std::unique_ptr<Directory> directory, std::string name, std::string prefix);
  // Takes the deepest directory off the walk, opening the one above it
  // again if it was closed: kMoved when that is no longer the directory it
  // was (its remaining entries are then left); with `later`, kNotYet (and
  // nothing changes) when the process has no file left to open it with.
  enum class Left { kLeft, kMoved, kNotYet };
  Left leave(bool later);
  // The entry just taken is taken again by the next call: a kLater item.
  bool not_yet(InputItem& item);
  // A kLater item for the named directory (or ".") not yet taken.
  bool not_yet_named(InputItem& item);

  Host& host_;
  NameFilter filter_;
  std::vector<std::string> names_;
  size_t next_name_ = 0;
  bool recurse_;
  bool walk_current_;  // -R without names: the current directory, once
  bool leave_opens_ = false;
  std::vector<Frame> frames_;
  // The directories above frames_[open_from_] are closed: a deep walk holds
  // at most kWalkOpenDirectories open and opens them again on the way back.
  size_t open_from_ = 0;
};

inline constexpr size_t kWalkOpenDirectories = 32;

}  // namespace nolk
