// Which entries a walk under -R takes, by their base names, as grep's
// --include, --exclude and --exclude-dir choose them: a file is searched
// when it matches no --exclude glob and, if any --include is given, one of
// them; a directory is entered when it matches no --exclude-dir glob.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nolk {

// Whether `name` matches the shell wildcard pattern `glob`: * any stretch
// of bytes (a leading dot and none included), ? one byte, [...] one byte of a
// set ([!...] or [^...] one byte not in it, a-z a range), \ the next byte
// as itself; every other byte stands for itself. Bytes, as the system
// spells names.
bool glob_matches(std::string_view glob, std::string_view name);

struct NameFilter {
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  std::vector<std::string> exclude_dir;

  bool takes_file(std::string_view base) const;
  bool enters_directory(std::string_view base) const;
};

}  // namespace nolk
