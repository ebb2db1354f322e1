// What every host shares, whatever the system.
#include "platform/host.h"

namespace nolk {

namespace {

// The default directory of a walk: reached by its path each time.
class PathDirectory : public Directory {
 public:
  // The host is held by reference, so it must outlive each directory made here. Nothing is opened
  // yet: a path that cannot be read shows only when list returns false.
  PathDirectory(Host& host, std::string path, bool follow_link)
      : host_(host), path_(std::move(path)), follow_link_(follow_link) {}
  bool list(std::vector<DirEntry>& entries) override {
    return host_.list_directory(path_, follow_link_, entries);
  }
  FoundDirectory open_subdirectory(const std::string& name) override {
    // Only the top of a walk may be reached through a link, so follow_link is false from here
    // down.
    return {std::make_unique<PathDirectory>(host_, path_of(name), false)};
  }
  FoundFile open_file(const std::string& name) override { return host_.open_found_file(path_of(name)); }

 private:
  // The current directory's entries are named without "./".
  std::string path_of(const std::string& name) const {
    if (path_ == ".") return name;
    // When the name starts at the very end, the path already ends in a separator: "src/" and "a.c"
    // give "src/a.c", not "src//a.c".
    if (!path_.empty() && host_.name_start(path_) == path_.size()) return path_ + name;
    return path_ + host_.path_separator() + name;
  }
  Host& host_;
  std::string path_;
  bool follow_link_;
};

}  // namespace

FoundDirectory Host::open_directory(const std::string& path, bool follow_link) {
  return {std::make_unique<PathDirectory>(*this, path, follow_link)};
}

// The default reader: the positional source read at increasing offsets.
namespace {
class SourceReader : public ByteReader {
 public:
  explicit SourceReader(std::unique_ptr<ByteSource> source)
      : source_(std::move(source)), at_(source_->start_offset()) {}
  long read(uint8_t* buf, size_t n) override {
    long got = source_->read_at(at_, buf, n);
    // At the end (0) or on a failure (negative) the position stays, so another read asks at the
    // same offset.
    if (got > 0) at_ += got;
    return got;
  }

 private:
  // Must stay declared before at_, whose initializer calls source_ after the parameter has been
  // moved from.
  std::unique_ptr<ByteSource> source_;
  int64_t at_;
};
}  // namespace

std::unique_ptr<ByteReader> Host::open_reader(const std::string& path) {
  std::unique_ptr<ByteSource> source = open_file(path);
  if (!source) return nullptr;
  return std::make_unique<SourceReader>(std::move(source));
}

size_t Host::name_start(std::string_view path) const {
  size_t slash = path.find_last_of('/');
  // "a/b.c" gives 2, "b.c" gives 0, and "a/" gives 2, its size.
  return slash == std::string_view::npos ? 0 : slash + 1;
}

std::string Host::program_name(const std::string& path) const {
  std::string name = path.substr(name_start(path));
  return name.empty() ? "nolk" : name;
}

}  // namespace nolk
