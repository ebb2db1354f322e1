// What only the Windows programs do: a closed pipe, the console's
// characters, names that code page 932 cannot write, long paths, links and
// junctions, and "the input is the output" by file identity.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "e2e_support.h"
#include "input/cp932_unicode.h"
#include "u8/utf8_output.h"
#include "platform/host.h"
#include "windows_support.h"

namespace nolk::testing {
namespace {

// The UTF-16 a console receives from ConsoleText fed these pieces.
std::wstring console_text(const std::vector<std::string>& pieces, bool cp932) {
  // One ConsoleText takes all the pieces, because the bytes it holds back from one convert call
  // are completed by the next. With cp932 it is given a Utf8Output to turn code page 932 into
  // UTF-8 first; with null the pieces are taken as UTF-8 already.
  ConsoleText text(cp932 ? std::make_unique<Utf8Output>() : nullptr);
  std::wstring out;
  for (const std::string& p : pieces) text.convert(p, out);
  return out;
}

TEST(WindowsConsole, ACharacterSplitAcrossTwoWritesIsShownWhole) {
  // あ is 0x82 0xA0.
  EXPECT_EQ(console_text({"\x82"}, true), L"");
  // The lead byte 0x82 ends the first piece, so only "x" can come out of that call; 0xA0 then
  // completes あ and "y" follows. This also relies on convert appending to out and not replacing
  // it.
  EXPECT_EQ(console_text({"x\x82", "\xA0y"}, true), L"x\u3042y");
  EXPECT_EQ(console_text({"\xE3\x81", "\x82"}, false), L"\u3042");
  // wchar_t is 16 bits on Windows, so this one character is expected as a surrogate pair.
  EXPECT_EQ(console_text({"\xF0\x9F", "\x98\x80!"}, false), L"\U0001F600!");
  // CR LF ends a line; a byte that is no character shows as U+FFFD.
  EXPECT_EQ(console_text({"a\r", "\nb\xFF"}, true), L"a\nb\uFFFD");
}

// Writes a file named in UTF-8; returns its path.
std::string file_in(const std::string& dir, const std::string& name, const std::string& bytes) {
  // Both parts are widened before they become a path, since a narrow string would be read in the
  // system's code page and could lose the name.
  std::filesystem::path p = std::filesystem::path(utf8_to_wide(dir)) / utf8_to_wide(name);
  // The name may hold directories of its own, as "sub/a.txt" does.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << bytes;
  return wide_to_utf8(p.wstring());
}

TEST(WindowsPipes, AClosedPipeEndsTheRunQuietlyWithItsStatusSoFar) {
  std::string lines;
  // 200000 lines of 4 bytes make 800000 bytes, and each line matches "ab", so there is still
  // output to write when the pipe closes.
  for (int i = 0; i < 200000; ++i) lines += "ab\r\n";
  std::string big = write_temp_file("closed-pipe/big.txt", lines);
  for (const std::string& exe : {std::string(NOLK_BINARY), std::string(NOLK_U8_BINARY)}) {
    // The last argument names a missing file. Status 0 and an empty err show that the match
    // already found decides the status and that nothing is reported about that file.
    RunResult r = run_closing_output(exe, {"ab", big, "closed-pipe-missing"}, 4);
    EXPECT_EQ(r.status, 0) << exe;
    EXPECT_EQ(r.err, "") << exe;
  }
}

TEST(WindowsNames, ANameThatCodePage932LacksIsSearchedAndShownInEachProgramsForm) {
  std::string dir = temp_dir() + "\\korean";
  file_in(dir, "\xED\x95\x9C.txt", "abc\r\n");  // 한.txt
  file_in(dir, "\xE3\x81\x82.txt", "abc\r\n");  // あ.txt
  RunResult r = run_binary({"-t", "-R", "abc", dir}, Stdin::of(Stdin::kNull));
  EXPECT_EQ(r.status, 0);
  // The walk must open 한.txt by its real name even though its name can only be shown as "?". This
  // program ends its lines with CR LF, the UTF-8 one below with LF alone.
  EXPECT_EQ(r.out, dir + "\\" + sjis("あ") + ".txt 1: abc\r\n" + dir + "\\?.txt 1: abc\r\n");
  r = run_binary({"-t", "-R", "abc", dir}, Stdin::of(Stdin::kNull), NOLK_U8_BINARY);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, dir + "\\\xE3\x81\x82.txt 1: abc\n" + dir + "\\\xED\x95\x9C.txt 1: abc\n");
  // Typed on nolk-u8's command line, the name opens too.
  r = run_binary({"-t", "abc", dir + "\\\xED\x95\x9C.txt"}, Stdin::of(Stdin::kNull), NOLK_U8_BINARY);
  EXPECT_EQ(r.out, dir + "\\\xED\x95\x9C.txt 1: abc\n");
}

TEST(WindowsPaths, APathPastTheClassicLimitIsOpenedAndWalked) {
  std::string dir = temp_dir() + "\\long";
  while (dir.size() < 261) dir += "\\" + std::string(40, 'd');
  // The 6 is the length of "\f.txt". Each turn of the loop adds 41 characters, so the directory
  // ends between 261 and 301 long and the file's path is longer still.
  ASSERT_GT(dir.size() + 6, 261u);
  std::wstring wide = L"\\\\?\\" + std::filesystem::absolute(utf8_to_wide(dir)).wstring();
  // create_directories returns false when the tree is already there, which is fine too.
  ASSERT_TRUE(std::filesystem::create_directories(wide) || std::filesystem::is_directory(wide));
  std::ofstream(std::filesystem::path(wide) / L"f.txt", std::ios::binary) << "abc\r\n";
  std::string file = dir + "\\f.txt";
  RunResult r = run_binary({"-t", "abc", file}, Stdin::of(Stdin::kNull));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, file + " 1: abc\r\n");
  // Here the walk starts from a short path and grows past the limit on its way down.
  r = run_binary({"-l", "-R", "abc", temp_dir() + "\\long"}, Stdin::of(Stdin::kNull));
  EXPECT_EQ(r.out, file + "\r\n");
}

TEST(WindowsPaths, SlashesTypedByTheUserAreTakenAndTheWalkJoinsWithBackslashes) {
  std::string dir = temp_dir() + "/slashes";
  file_in(dir, "sub/a.txt", "abc\r\n");
  RunResult r = run_binary({"-t", "-R", "abc", dir + "/"}, Stdin::of(Stdin::kNull));
  // The slash typed at the end serves as the separator, so none is added after it; only the join
  // made below "sub" is a backslash.
  EXPECT_EQ(r.out, dir + "/sub\\a.txt 1: abc\r\n");
  r = run_binary({"-t", "abc", dir + "/sub/a.txt"}, Stdin::of(Stdin::kNull));
  EXPECT_EQ(r.out, dir + "/sub/a.txt 1: abc\r\n");
}

TEST(WindowsPaths, LinksAndJunctionsInATreeAreNotFollowed) {
  std::string dir = temp_dir() + "\\links";
  std::string target = file_in(dir, "real\\a.txt", "abc\r\n");
  std::wstring wdir = utf8_to_wide(dir);
  // This flag lets an account without elevation create links when Windows is in developer mode.
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  bool file_link = ::CreateSymbolicLinkW((wdir + L"\\link.txt").c_str(), utf8_to_wide(target).c_str(), flags);
  bool dir_link = ::CreateSymbolicLinkW((wdir + L"\\linkdir").c_str(), (wdir + L"\\real").c_str(),
                                        flags | SYMBOLIC_LINK_FLAG_DIRECTORY);
  // One link of either kind is enough to go on; the expected output is the same.
  if (!file_link && !dir_link) GTEST_SKIP() << "no symbolic links here";
  RunResult r = run_binary({"-t", "-R", "abc", dir}, Stdin::of(Stdin::kNull));
  // A followed link would add a second line, such as one for linkdir\a.txt.
  EXPECT_EQ(r.out, dir + "\\real\\a.txt 1: abc\r\n");
}

TEST(WindowsFiles, TheInputThatIsTheOutputIsRefused) {
  std::string path = write_temp_file("same\\out.txt", "abc\r\n");
  std::wstring line = command_line(NOLK_BINARY, {"abc", path});
  // The handle must be inheritable, and CreateProcessW must be told to inherit, for the child to
  // get it as its output.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Append access puts whatever the child writes after the original bytes, and the share modes let
  // it open the same file for reading.
  HANDLE out = ::CreateFileW(utf8_to_wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out;
  // Error messages land in the same file, so the checks below look at its start and for a copied
  // line, not at the whole content.
  si.hStdError = out;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line buffer, hence a wstring that is not const.
  ASSERT_TRUE(::CreateProcessW(utf8_to_wide(NOLK_BINARY).c_str(), line.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
  ::CloseHandle(out);
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 2u);
  std::ifstream f(std::filesystem::path(utf8_to_wide(path)), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.substr(0, 5), "abc\r\n");  // the file was not searched into itself
  EXPECT_EQ(bytes.find("abc\r\nabc\r\n"), std::string::npos);
}

// A read that ends short at the size the file was opened with is its end:
// bytes added after it are not read. A read that fills what was asked
// leaves the end to the next read.
TEST(WindowsFiles, AShortReadAtTheOpenedSizeEndsTheFile) {
  auto open = [](const std::string& path) {
    HANDLE h = ::CreateFileW(utf8_to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER size{};
    ::GetFileSizeEx(h, &size);
    // The size is taken once, at opening, so the source can tell later growth from what was there.
    return std::make_unique<HandleSource>(h, 0, true, std::nullopt, size.QuadPart);
  };
  auto append = [](const std::string& path, const std::string& bytes) {
    std::ofstream(std::filesystem::path(utf8_to_wide(path)), std::ios::binary | std::ios::app) << bytes;
  };
  uint8_t buf[64];
  std::string path = write_temp_file("handle-source\\end.txt", "abc\r\n");
  auto src = open(path);
  // 64 bytes are asked for and 5 come, which reaches the opened size of 5 and so marks the end.
  ASSERT_EQ(src->read_at(0, buf, sizeof buf), 5);
  append(path, "more\r\n");
  // The file is now 11 bytes long, yet the end stays at 5.
  EXPECT_EQ(src->read_at(5, buf, sizeof buf), 0);
  // Bytes before the end can still be read again, and this read, though it is filled (2 + 3 = 5),
  // does not undo the end already found.
  EXPECT_EQ(src->read_at(2, buf, 3), 3);
  EXPECT_EQ(src->read_at(5, buf, sizeof buf), 0);

  // The file is exactly as long as buf, so the first read is filled and no end is noted; the byte
  // added afterwards is therefore read at offset 64.
  std::string exact = write_temp_file("handle-source\\exact.txt", std::string(64, 'x'));
  auto full = open(exact);
  ASSERT_EQ(full->read_at(0, buf, sizeof buf), 64);
  append(exact, "y");
  EXPECT_EQ(full->read_at(64, buf, sizeof buf), 1);
}

TEST(WindowsProgram, TheVersionNamesTheProgramWithoutExeAndTheTableLiesBesideIt) {
  RunResult r = run_binary({"--version"}, Stdin::of(Stdin::kNull));
  // The space after the name is part of the check: "nolk.exe " or "nolk-u8 " would fail it.
  EXPECT_EQ(r.out.substr(0, 5), "nolk ");
  r = run_binary({"--version"}, Stdin::of(Stdin::kNull), NOLK_U8_BINARY);
  EXPECT_EQ(r.out.substr(0, 8), "nolk-u8 ");
  r = run_binary({"-h"}, Stdin::of(Stdin::kNull));
  std::string exe = NOLK_BINARY;
  std::string table = std::filesystem::path(exe).filename().replace_extension(".TBL").string();
  // The help goes to the error output. The backslash before the table's name shows that it is
  // given with its directory.
  EXPECT_NE(r.err.find("\\" + table), std::string::npos) << r.err;
}

}  // namespace
}  // namespace nolk::testing
