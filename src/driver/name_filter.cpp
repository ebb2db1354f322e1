#include "driver/name_filter.h"

#include <algorithm>

namespace nolk {

namespace {

// The set of a bracket expression at glob[at] ('[' already passed): whether
// byte c is in it, and where the glob goes on; false when the brackets do
// not close (then '[' stands for itself).
bool in_set(std::string_view glob, size_t& at, unsigned char c, bool& matched) {
  size_t i = at;
  bool negate = i < glob.size() && (glob[i] == '!' || glob[i] == '^');
  if (negate) ++i;
  bool found = false;
  bool first = true;
  for (; i < glob.size() && (first || glob[i] != ']'); first = false) {
    unsigned char lo = static_cast<unsigned char>(glob[i]);
    if (lo == '\\' && i + 1 < glob.size()) lo = static_cast<unsigned char>(glob[++i]);
    unsigned char hi = lo;
    if (i + 2 < glob.size() && glob[i + 1] == '-' && glob[i + 2] != ']') {
      hi = static_cast<unsigned char>(glob[i + 2]);
      i += 2;
    }
    if (c >= lo && c <= hi) found = true;
    ++i;
  }
  if (i >= glob.size()) return false;
  at = i + 1;
  matched = found != negate;
  return true;
}

}  // namespace

bool glob_matches(std::string_view glob, std::string_view name) {
  // Left to right; after a *, a failure goes back to just past it with one
  // more byte of the name taken by it.
  size_t g = 0, n = 0;
  size_t star = std::string_view::npos, star_name = 0;
  while (n < name.size()) {
    if (g < glob.size()) {
      const char p = glob[g];
      if (p == '*') {
        star = ++g;
        star_name = n;
        continue;
      }
      if (p == '?') {
        ++g, ++n;
        continue;
      }
      if (p == '[') {
        size_t at = g + 1;
        bool matched = false;
        if (in_set(glob, at, static_cast<unsigned char>(name[n]), matched)) {
          if (matched) {
            g = at, ++n;
            continue;
          }
        } else if (name[n] == '[') {
          ++g, ++n;
          continue;
        }
      } else {
        char literal = p;
        size_t next = g + 1;
        if (p == '\\' && g + 1 < glob.size()) literal = glob[g + 1], next = g + 2;
        if (literal == name[n]) {
          g = next, ++n;
          continue;
        }
      }
    }
    if (star == std::string_view::npos) return false;
    g = star;
    n = ++star_name;
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

namespace {

bool any_matches(const std::vector<std::string>& globs, std::string_view name) {
  return std::any_of(globs.begin(), globs.end(), [name](const std::string& g) { return glob_matches(g, name); });
}

}  // namespace

bool NameFilter::takes_file(std::string_view base) const {
  if (any_matches(exclude, base)) return false;
  return include.empty() || any_matches(include, base);
}

bool NameFilter::enters_directory(std::string_view base) const { return !any_matches(exclude_dir, base); }

}  // namespace nolk
