#include "driver/driver.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/errors.h"
#include "driver/input_loop.h"
#include "driver/input_walk.h"
#include "driver/messages.h"
#include "driver/messages_cp932.h"
#include "equiv/builtin_sets.h"
#include "equiv/expr_parser.h"
#include "equiv/listing.h"
#include "equiv/table_file.h"
#include "input/fold.h"
#include "input/twin_codes.h"
#include "input/decoding_source.h"
#include "input/text_reader.h"
#include "search/fast_engine.h"

namespace nolk {

std::string derive_table_path(const std::string& program_path, size_t name_start) {
  if (program_path.empty()) return "NOLK.TBL";
  if (program_path.size() > MAX_PROGRAM_PATH) throw FatalError{ERR_PATH_TOO_LONG, {}};
  size_t base = name_start;
  if (base == std::string::npos) {
    size_t slash = program_path.find_last_of('/');
    base = slash == std::string::npos ? 0 : slash + 1;
  }
  size_t n = program_path.size();
  if (n - base >= 4 && program_path[n - 4] == '.') return program_path.substr(0, n - 3) + "TBL";
  return program_path + ".TBL";
}

int64_t parse_line_limit(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    int digit = *text - '0';
    if (negative) {
      value = value < (INT64_MIN + digit) / 10 ? INT64_MIN : value * 10 - digit;
    } else {
      value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
    }
  }
  return value;
}

namespace {

[[noreturn]] void usage_error(UsageFault why, std::string_view word) {
  throw FatalError{ERR_USAGE, std::string(word), 0, 0, why};
}

}  // namespace

uint64_t parse_context_lines(const char* text) {
  if (*text == '\0') usage_error(USAGE_BAD_NUMBER, text);
  uint64_t value = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') usage_error(USAGE_BAD_NUMBER, text);
    unsigned digit = static_cast<unsigned>(*at - '0');
    value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
  }
  return value;
}

namespace {

// "0" adds nothing, "1" adds the flag, anything else (the end of the word
// included) is a usage error.
uint16_t fold_digit(const char* word, char c, uint16_t flag) {
  if (c == '0') return 0;
  if (c == '1') return flag;
  usage_error(USAGE_BAD_WORD, word);
}

uint16_t fold_pair(const char* word, uint16_t first_flag, uint16_t second_flag) {
  uint16_t bits = fold_digit(word, word[2], first_flag);
  return bits | fold_digit(word, word[3], second_flag);
}

// The <n> of -j<n>: decimal digits and nothing else, at least 1 (a count
// beyond what an unsigned holds stays at its largest).
unsigned parse_thread_count(const char* text) {
  uint64_t n = parse_context_lines(text);
  if (n == 0) usage_error(USAGE_BAD_NUMBER, text);
  return static_cast<unsigned>(std::min<uint64_t>(n, UINT_MAX));
}

class Scanner {
 public:
  Scanner(int count, const char* const* words, Host& host, OptionScan& scan)
      : count_(count), words_(words), host_(host), scan_(scan), settings_(scan.settings) {}

  // Returns false when -h ends the run.
  bool scan() {
    int i = 1;
    while (i < count_) {
      const char* word = words_[i];
      if (word[0] != '-') break;
      if (word[1] == 's') {
        ++i;
        break;
      }
      if (ends_options(word)) {
        ++i;
        break;
      }
      word_index_ = i;
      if (!option(word)) return false;
      i = word_index_ + 1;
    }
    scan_.first_operand = i;
    return true;
  }

 private:
  // The word after the current option `word`, which it consumes.
  const char* take_next(const char* word, UsageFault missing = USAGE_NO_WORD) {
    if (word_index_ + 1 >= count_) usage_error(missing, word);
    return words_[++word_index_];
  }

  // A word that begins with one of the classic letters is read as it always
  // was (characters past those looked at are ignored); any other is read
  // as our letters, which may stand together.
  bool option(const char* word) {
    switch (word[1]) {
      case 't':
        tags(word);
        return true;
      case 'h':
        print_usage(host_.err(), scan_.default_table_path);
        return false;
      case 'a':
        settings_.fold_flags |= fold_pair(word, FOLD_FULLWIDTH, FOLD_CASE);
        return true;
      case 'k':
        settings_.fold_flags |= fold_pair(word, FOLD_HALFKANA, FOLD_HIRAGANA);
        return true;
      case 'F':
        settings_.mode = MODE_FUZZY;
        settings_.line_limit = parse_line_limit(word + 2);
        return true;
      case 'K':
        ruled(word);
        return true;
      case 'r':
        equivalence(word);
        return true;
      case '-':
        return long_option(word);
      default:
        letters(word);
        return true;
    }
  }

  void tags(const char* word) {
    scan_.output.tags = true;
    if (scan_.output.stdin_redirected) scan_.output.tag_name = take_next(word);
  }

  // Our letters, one or more in a word ("-Lc", "-RHn"): each that takes no
  // number acts at once; one that takes a number (-A, -B, -C, -j) takes the
  // rest of the word, or the next word when it is the last letter. A -t
  // among them acts as -t does.
  void letters(const char* word) {
    if (word[1] == '\0') usage_error(USAGE_UNKNOWN, word);
    OutputSettings& o = scan_.output;
    for (size_t k = 1; word[k] != '\0'; ++k) {
      switch (word[k]) {
        // Line feeds as line ends, and the pattern read as the text is.
        case 'L':
          settings_.lf_line_ends = true;
          break;
        case 'N':
          settings_.read_pattern = true;
          break;
        case 'c':
          o.count = true;
          break;
        case 'l':
          o.list = true;
          break;
        case 'R':
          scan_.recurse = true;
          break;
        case 'H':
          o.names = OutputSettings::Names::kShow;
          break;
        case 'n':
          o.line_numbers = true;
          break;
        case 'i':
          settings_.fold_flags |= FOLD_CASE;
          break;
        case 'v':
          o.invert = true;
          break;
        case 'o':
          o.only = true;
          break;
        case 'q':
          o.quiet = true;
          break;
        case 'm':
          o.max_count = parse_context_lines(number(word, k));
          o.max_given = true;
          return;
        case 't':
          tags(word);
          break;
        case 'A':
          o.after = parse_context_lines(number(word, k));
          o.after_given = true;
          return;
        case 'B':
          o.before = parse_context_lines(number(word, k));
          o.before_given = true;
          return;
        case 'C':
          o.around = parse_context_lines(number(word, k));
          o.around_given = true;
          return;
        case 'j':
          scan_.threads = parse_thread_count(number(word, k));
          return;
        default:
          usage_error(k == 1 ? USAGE_UNKNOWN : USAGE_UNKNOWN_LETTER, word);
      }
    }
  }
  // The number of the letter at word[k]: the rest of the word, else the
  // next word.
  const char* number(const char* word, size_t k) {
    return word[k + 1] != '\0' ? word + k + 1 : take_next(word, USAGE_NO_NUMBER);
  }

  // "--": the next word is the pattern, as after -s.
  static bool ends_options(const char* word) {
    return word[1] == '-' && word[2] == '\0';
  }

  // --color[=WHEN], --line-buffered, --help, --version. Returns false when the option ends
  // the run.
  bool long_option(const char* word) {
    std::string_view name(word + 2);
    if (name == "help") {
      host_.out().set_text_mode(true);
      print_help(host_.out(), host_.program_name(host_.program_path()), scan_.default_table_path);
      return false;
    }
    if (name == "version") {
      host_.out().set_text_mode(true);
      print_version(host_.out(), host_.program_name(host_.program_path()));
      return false;
    }
    if (name == "line-buffered") {
      scan_.output.line_buffered = true;
      return true;
    }
    if (name.starts_with("encoding=")) {
      std::optional<EncodingChoice> choice = encoding_choice_named(name.substr(9));
      if (!choice) usage_error(USAGE_BAD_ENCODING, name.substr(9));
      scan_.encoding = choice;
      return true;
    }
    if (name == "guess") {
      scan_.guess = true;
      return true;
    }
    // The classic reading where the defaults are a Linux user's (nolk-u8):
    // only CR LF and a lone CR end a line, and the pattern is compared as
    // written. Later -L and -N turn them on again.
    if (name == "no-lf-ends") {
      settings_.lf_line_ends = false;
      return true;
    }
    if (name == "as-written") {
      settings_.read_pattern = false;
      return true;
    }
    if (name == "no-rd") {
      scan_.table.twins = false;
      return true;
    }
    if (name == "no-filename") {
      scan_.output.names = OutputSettings::Names::kHide;
      return true;
    }
    if (name == "column") {
      scan_.output.column = true;
      return true;
    }
    if (name == "null") {
      scan_.output.null_after_name = true;
      return true;
    }
    // --include=GLOB, --exclude=GLOB, --exclude-dir=GLOB, or the glob as the
    // next word.
    for (auto [option, globs] : {std::pair{std::string_view("include"), &scan_.walk_filter.include},
                                 std::pair{std::string_view("exclude"), &scan_.walk_filter.exclude},
                                 std::pair{std::string_view("exclude-dir"), &scan_.walk_filter.exclude_dir}}) {
      if (name == option) {
        globs->push_back(take_next(word));
        return true;
      }
      if (name.size() > option.size() && name.starts_with(option) && name[option.size()] == '=') {
        globs->emplace_back(name.substr(option.size() + 1));
        return true;
      }
    }
    std::string_view when;
    if (name == "color" || name == "colour") {
      when = "auto";
    } else if (name.starts_with("color=")) {
      when = name.substr(6);
    } else if (name.starts_with("colour=")) {
      when = name.substr(7);
    } else {
      usage_error(USAGE_UNKNOWN, word);
    }
    if (when == "auto") {
      scan_.output.colour = ColourChoice::kAuto;
    } else if (when == "always") {
      scan_.output.colour = ColourChoice::kAlways;
    } else if (when == "never") {
      scan_.output.colour = ColourChoice::kNever;
    } else {
      usage_error(USAGE_BAD_WORD, word);
    }
    return true;
  }
  // The options added to the classic ones are read strictly: the word ends
  // after its first `size` bytes.
  static void whole_word(const char* word, size_t size) {
    if (std::strlen(word) != size) usage_error(USAGE_BAD_WORD, word);
  }

  void ruled(const char* word) {
    settings_.mode = MODE_RULED;
    settings_.line_limit = parse_line_limit(word + 2);
    const char* letter = take_next(word);
    char* buf = rule_buffer_.data();
    switch (letter[0]) {
      case 'h':
        break;
      case 'z':
        std::memcpy(buf, "\x81\x62", 2);
        break;
      case 'j':
        std::memcpy(buf, "\x84\xA0\x84\xAB", 4);
        break;
      case 'c':
        settings_.rule_chars = host_.text_word(take_next(letter));
        return;
      case '0':
        buf[0] = '\0';
        break;
      default:
        usage_error(USAGE_BAD_WORD, letter);
    }
    settings_.rule_chars = buf;
  }

  // A table file, read by `load` through a reader opened here.
  void load_table(const char* path, void (*load)(EquivTable&, ByteReader&, const char*)) {
    std::unique_ptr<ByteReader> reader = host_.open_reader(path);
    if (!reader) throw FatalError{ERR_OPEN_FAILED, path};
    try {
      load(scan_.table, *reader, path);
    } catch (FatalError& error) {
      // nolk-u8 names the file and the line of a bad line; nolk's
      // messages stay as they are.
      const bool line_fault =
          error.code == ERR_BAD_EQUIV_EXPR || error.code == ERR_LINE_TOO_LONG || error.code == ERR_TOO_MANY_EQUIVS;
      if (line_fault && error.line > 0 && host_.unix_defaults()) error.file = path;
      throw;
    }
  }

  void equivalence(const char* word) {
    EquivTable& table = scan_.table;
    switch (word[2]) {
      case 'e':
        parse_equiv_expr(table, host_.text_word(take_next(word)));
        break;
      case 'f':
        load_table(take_next(word), load_equiv_file);
        break;
      case 't':
        load_table(scan_.default_table_path.c_str(), load_equiv_file);
        break;
      case 'k':
        add_kana_equivs(table);
        break;
      case 'c':
        if (word[3] == '\0') {
          add_long_vowel_equivs(table, LONG_VOWEL_REPLACE);
        } else if (word[3] == '2') {
          add_long_vowel_equivs(table, LONG_VOWEL_DELETE);
        } else {
          usage_error(USAGE_BAD_WORD, word);
        }
        break;
      case 'r':
        equiv_reset(table);
        break;
      // Each character with two codes read as one (nolk-u8's default).
      case 'd':
        whole_word(word, 3);
        add_twin_equivs(table);
        break;
      case 'p':
        scan_.output.list_equivs = true;
        break;
      // A table file written in UTF-8.
      case 'u':
        whole_word(word, 3);
        load_table(take_next(word), load_equiv_file_utf8);
        break;
      default:
        usage_error(USAGE_BAD_WORD, word);
    }
  }

  int count_;
  const char* const* words_;
  Host& host_;
  OptionScan& scan_;
  SearchSettings& settings_;
  int word_index_ = 0;
  // The ruled-line characters that the -K letters h, z, j and 0 write in
  // place, so that a shorter set leaves the tail of a longer one: "|" at first.
  std::array<char, 6> rule_buffer_{'|', 0, 0, 0, 0, 0};
};

// How tags look: the -t form, else grep's, whose names are shown for -H,
// and unless --no-filename under -R and for several inputs: their counts
// (-c), and in nolk-u8 every line; coloured as --color decides for standard
// output.
TagForm tag_form(const OptionScan& scan, int files, Host& host) {
  const OutputSettings& o = scan.output;
  TagForm form;
  form.null_after_name = o.null_after_name;
  form.colour = colour_on(o.colour, host);
  if (o.tags) {
    form.classic = true;
    return form;
  }
  const bool by_default = scan.recurse || ((o.count || scan.name_several_inputs) && files > 1);
  form.name = o.names == OutputSettings::Names::kShow ||
              (o.names == OutputSettings::Names::kDefault && by_default);
  form.number = o.line_numbers;
  // Under -v no line written holds an occurrence to give a column.
  form.column = o.column && !o.invert;
  return form;
}

// Everything after the option scan: the pattern, the tables, the searches
// of standard input or the named files, and the exit status they give.
int search_all(OptionScan& scan, int count, const char* const* words, Host& host,
               const RunOptions& options, SearchOutcome& outcome) {
  const SearchSettings& s = scan.settings;
  // --guess takes no pattern: every word after the options names an input.
  const int first_file = scan.first_operand + (scan.guess ? 0 : 1);
  if (first_file > count) usage_error(USAGE_NO_PATTERN, {});
  const int files = count - first_file;
  const char* pattern = scan.guess ? "" : host.text_word(words[scan.first_operand]);
  EquivLookup equiv(scan.table);
  // -N: the pattern as the text would read it, now that the table is whole.
  std::string read_pattern;
  if (s.read_pattern && !scan.guess) {
    read_pattern = read_as_text(pattern, equiv, s.fold_flags);
    if (read_pattern.empty()) throw FatalError{ERR_EMPTY_PATTERN, {}};
    pattern = read_pattern.c_str();
  } else if (scan.table.twins) {
    // -rd: the pattern's twin codes as the text reads them.
    read_pattern = twins_as_one(pattern);
    pattern = read_pattern.c_str();
  }
  SearchCache cache(options.tuning);  // the fast engine's tables, compiled once for all inputs
  // Inputs in other encodings are read through their code page 932 view,
  // with a table and compiled tables of their own.
  const EncodingChoice encoding =
      scan.encoding ? *scan.encoding : EncodingChoice{host.detects_encodings(), Encoding::kCp932};
  EquivLookup view_equiv = view_lookup(scan.table);
  SearchCache view_cache(options.tuning);
  OutputStream& out = host.out();
  out.set_text_mode(false);
  if (scan.output.line_buffered) out.set_line_flush(true);
  const std::optional<FileId> output_file = lines_output_file(scan.output, host);
  scan.output.tag_form = tag_form(scan, files, host);
  ViewSkipOnce view_skip(SearchJob{s, view_equiv, pattern, &view_cache}, scan.output,
                         scan.output.tag_form.numbers(), !options.decode_whole && !scan.guess);
  const RunJob run{s,
                   scan.output,
                   equiv,
                   pattern,
                   &cache,
                   options.reference_engine,
                   options.fast_engine_only,
                   options.input_buffer_size,
                   host,
                   scan.default_table_path,
                   output_file,
                   encoding,
                   view_equiv,
                   &view_cache,
                   scan.guess,
                   files <= 1 && !scan.recurse && scan.threads ? scan.threads : 1u,
                   &view_skip,
                   options.decode_chunk_bytes};

  if (files == 0 && !scan.recurse) {
    if (!scan.output.stdin_redirected) throw FatalError{ERR_STDIN_DEVICE, {}};
    const char* tag_name = scan.output.tag_name;
    std::unique_ptr<ByteSource> in = host.open_stdin();
    if (!in) {
      // Named as tags name it: the -t word, else our own name for it.
      report_read_failed(host.err(), tag_name ? tag_name : text::STDIN_NAME, tag_name == nullptr);
      return 2;
    }
    InputName name{tag_name ? tag_name : "", tag_name ? tag_name : text::STDIN_NAME, tag_name == nullptr};
    if (!refuse_if_output(run, *in, out, host.err(), name, outcome)) {
      search_standard_input(*in, run, name, outcome);
    }
  } else {
    std::vector<std::string> names(words + first_file, words + count);
    unsigned threads = scan.threads ? scan.threads : host.processor_count();
    if (!scan.recurse) threads = std::min<unsigned>(threads, static_cast<unsigned>(names.size()));
    InputWalk walk(host, std::move(names), scan.recurse, scan.walk_filter);
    search_inputs(walk, run, std::max(threads, 1u), outcome, scan.threads == 0);
  }
  out.flush();
  // -q: a find is what it asks about, whatever failed beside it.
  if (scan.output.quiet && outcome.lines > 0) return 0;
  if (outcome.input_failed) return 2;
  return outcome.lines > 0 ? 0 : 1;
}

// Writes out what standard output holds before a message; a reader that
// has gone is no reason to hold the message back.
void flush_before_message(OutputStream& out) {
  try {
    out.flush();
  } catch (const OutputClosed&) {
  }
}

// The message for memory that ran out, and its exit status.
int out_of_memory(Host& host, std::string_view default_table_path) {
  // Whole lines go out; the start of one cut short does not.
  host.out().drop_partial_line();
  flush_before_message(host.out());
  report_error(host.err(), FatalError{ERR_NO_MEMORY, {}}, default_table_path);
  return 2;
}

// The one way a run ends early: the failure, thrown on this thread or
// carried from another as an exception_ptr, becomes a message and the exit
// status. `so_far` is what the searches had done.
int end_run(std::exception_ptr failure, Host& host, std::string_view default_table_path,
            const SearchOutcome& so_far) {
  OutputStream& out = host.out();
  try {
    try {
      std::rethrow_exception(failure);
    } catch (const FatalError& error) {
      flush_before_message(out);
      report_error(host.err(), error, default_table_path);
      return 1;
    } catch (const std::bad_alloc&) {
      return out_of_memory(host, default_table_path);
    } catch (const std::system_error&) {
      // A thread, a lock or a condition that the system could not give:
      // resources ran out as memory does.
      return out_of_memory(host, default_table_path);
    }
  } catch (const OutputClosed&) {
    // The reader has gone: the status is that of the inputs searched so
    // far, from what they found, not from what was written (a count of 0
    // is written too).
    if (so_far.input_failed) return 2;
    return so_far.lines > 0 ? 0 : 1;
  } catch (const WriteError&) {
    try {
      report_error(host.err(), FatalError{ERR_WRITE_FAILED, {}}, default_table_path);
    } catch (const WriteError&) {
      // Standard error failed too: the exit status is all that is left.
    }
    return 2;
  } catch (const std::bad_alloc&) {
    return 2;  // even the message could not be made
  }
}

}  // namespace

bool scan_options(int count, const char* const* words, Host& host, OptionScan& scan) {
  return Scanner(count, words, host, scan).scan();
}

int run_driver(int count, const char* const* words, Host& host, const RunOptions& options) {
  std::unique_ptr<OptionScan> scan;
  SearchOutcome outcome;
  try {
    scan = std::make_unique<OptionScan>();
    std::string program = host.program_path();
    scan->default_table_path = derive_table_path(program, host.name_start(program));
    if (!host.stdin_is_char_device()) scan->output.stdin_redirected = true;
    if (host.unix_defaults()) {
      scan->settings.lf_line_ends = true;
      scan->settings.read_pattern = true;
      scan->table.twins = true;
      scan->name_several_inputs = true;
    }
    equiv_add_default_deletions(scan->table);
    if (!scan_options(count, words, host, *scan)) return 0;
    if (scan->output.list_equivs) {
      host.out().set_text_mode(true);
      print_equivalences(scan->table, host.out());
      host.out().flush();
      return 0;
    }
    return search_all(*scan, count, words, host, options, outcome);
  } catch (...) {
    return end_run(std::current_exception(), host,
                   scan ? std::string_view(scan->default_table_path) : std::string_view(), outcome);
  }
}

int run_process(int count, const char* const* words, Host& host, const RunOptions& options) {
  int status = run_driver(count, words, host, options);
  try {
    host.out().flush();
  } catch (const OutputClosed&) {
    // The status stands: the reader took what it wanted.
  } catch (const WriteError&) {
    status = 2;
  } catch (const std::bad_alloc&) {
    status = 2;
  }
  try {
    host.err().flush();
  } catch (const WriteError&) {
    status = 2;
  } catch (const OutputClosed&) {
    status = 2;
  }
  // A message that could not be written fails the run, whatever its end.
  return host.err().failed() ? 2 : status;
}

}  // namespace nolk
