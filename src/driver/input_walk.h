// The inputs of a run, in the order they are searched: the named files, and
// under -R the files of each named directory, walked in byte order of the
// entries' names, a subdirectory's files where its name falls.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/host.h"

namespace nolk {

struct InputItem {
  enum Kind {
    kNamed,       // named on the command line: searched as ever
    kFound,       // found by the walk: regular files only, binary ones passed over
    kUnlistable,  // a directory that cannot be read: message 3
  };
  std::string name;  // as messages and tags show it
  Kind kind = kNamed;
};

class InputWalk {
 public:
  // `names`: the file names of the command line. Under `recurse`, a name
  // that is a directory (a link to one included) is walked, and no names
  // at all walk the current directory, its files named without "./".
  InputWalk(Host& host, std::vector<std::string> names, bool recurse);

  // The next input; false when there is none. Lists directories as it
  // reaches them, so that only the directories on the way are held.
  bool next(InputItem& item);

 private:
  struct Frame {
    std::string prefix;  // the directory's name and a slash ("" for ".")
    std::vector<DirEntry> entries;
    size_t next = 0;
  };
  // Lists a directory and puts it on the walk; false when it cannot be read.
  bool enter(const std::string& path, std::string prefix, bool follow_link);

  Host& host_;
  std::vector<std::string> names_;
  size_t next_name_ = 0;
  bool recurse_;
  bool walk_current_;  // -R without names: the current directory, once
  std::vector<Frame> frames_;
};

}  // namespace nolk
