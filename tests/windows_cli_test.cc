// Windows: the paths a user types or starts the program from, whatever
// characters they hold, name the files they name: never a look-alike.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "cli_fixture.h"
#include "expected_texts.h"
#include "test_support.h"

namespace {

using Tree = std::vector<std::string>;

class WindowsPathTest : public ArchiveCliTest {
 protected:
  void SetUp() override {
    ArchiveCliTest::SetUp();
    // The look-alikes of the names used below, each with an archive that
    // a best-fit conversion would open in place of the one named.
    ASSERT_TRUE(WriteBytes(InWork("pack.bin"), CountedArchiveOf({{"x", "one", 0}})));
    ASSERT_TRUE(WriteBytes(InWork("cafe.bin"), CountedArchiveOf({{"x", "one", 0}})));
  }
  RunResult KobrexWide(const std::vector<std::wstring>& args) {
    return RunProgramWide(Wide(program_), args, Wide(elsewhere_));
  }
  // kobrex.exe on the members `before`, then a large one below a folder it
  // makes, stopped by Ctrl-C once that member's temporary file is there.
  void CtrlCInTheMiddleOfAMember(const std::vector<struct Member>& before,
                                 const std::string& before_lines, const Tree& before_tree);
};

TEST_F(WindowsPathTest, ArgumentsAreTakenAsTypedWhateverTheCodePage) {
  // Each beside the look-alike a best fit would have used: café.bin beside
  // cafe.bin, o¥d where ¥ would be 0x5C (a separator), and names no code
  // page 932 holds.
  std::wstring work = Wide(work_);
  ASSERT_TRUE(WriteWide(work + L"\\caf\u00e9.bin", CountedArchiveOf({{"x", "right", 0}})));
  ASSERT_TRUE(WriteWide(work + L"\\\ud55c\uad6d.bin", CountedArchiveOf({{"x", "korean", 0}})));
  const struct {
    std::vector<std::wstring> args;
    std::wstring folder;  // made below the working folder
    std::string bytes;    // of its x
    std::string shown;    // the Extract line: '?' for what code page 932 lacks
  } cases[] = {
      {{L"caf\u00e9.bin", L"out\u00e9"}, L"out\u00e9", "right", "caf?.bin to out?\\"},
      {{L"pack.bin", L"o\u00a5d"}, L"o\u00a5d", "one", "pack.bin to o?d\\"},
      {{L"\ud55c\uad6d.bin", L"\U0001F600"}, L"\U0001F600", "korean", "??.bin to ??\\"},
      {{L"pack.bin", L"\u8868\u793a"}, L"\u8868\u793a", "one", "pack.bin to \x95\x5c\x8e\xa6\\"},
  };
  for (const auto& c : cases) {
    RunResult run = KobrexWide(c.args);
    EXPECT_EQ(run.exit_code, 0) << c.shown << run.out;
    EXPECT_NE(run.out.find("Extract " + c.shown), std::string::npos) << run.out;
    EXPECT_EQ(ReadWide(work + L"\\" + c.folder + L"\\x"), c.bytes) << c.shown;
  }
  // Nothing went to a look-alike.
  EXPECT_FALSE(IsFolder(InWork("oute")));
  EXPECT_FALSE(IsFolder(InWork("o")));
}

// The tests run under a Japanese and a Western code page (932, 1252); each
// run checks that it has the one it was started for.
TEST(WindowsLocaleTest, TheSystemCodePageIsTheOneTheRunAskedFor) {
  const char* asked = std::getenv("KOBREX_ANSI_CODE_PAGE");
  if (asked == nullptr) GTEST_SKIP() << "no code page asked for";
  EXPECT_EQ(GetACP(), static_cast<UINT>(std::atoi(asked)));
}

// Whatever the system's code page, a member's name means the characters of
// code page 932 and a file's name is stored in it: seen here through the
// Unicode services, apart from any code page.
TEST_F(WindowsPathTest, NamesAreTheSameCharactersOnEveryLocale) {
  const std::string hyouji = "\x95\x5c\x8e\xa6";                  // 表示: its 0x5C no separator
  const std::string sofuto = "\x83\x5c\x83\x74\x83\x67";          // ソフト
  const std::string nouryoku = "\x94\x5c\x97\xcd";                // 能力
  ASSERT_TRUE(WriteBytes(InWork("pack.bin"),
                         ArcvArchiveOf({{hyouji + "_wxt", "a"},
                                        {sofuto + "\\" + nouryoku + "_wxt", "b"},
                                        {"\xb1_wxt", "c"}})));  // ｱ, half-width
  RunResult run = Kobrex({"pack.bin", "out"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  std::wstring out = Wide(InWork("out"));
  const std::vector<std::wstring> expected = {L"\u30bd\u30d5\u30c8/",
                                              L"\u30bd\u30d5\u30c8/\u80fd\u529b.txt",
                                              L"\u8868\u793a.txt", L"\uff71.txt"};
  std::vector<std::wstring> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(ListTreeWide(out), sorted);
  EXPECT_EQ(ReadWide(out + L"\\\u8868\u793a.txt"), "a");

  // And back: packed from those files, the names are the same bytes.
  RunResult pack = RunProgram(BuiltProgram(KOBREX_PACK_PROGRAM),
                              {"arcv", InWork("again.bin"), InWork("out")}, elsewhere_);
  EXPECT_EQ(pack.exit_code, 0) << pack.err;
  std::string again = ReadBytes(InWork("again.bin"));
  for (const std::string& name : {hyouji + "_wxt", sofuto + "\\" + nouryoku + "_wxt", std::string("\xb1_wxt")}) {
    EXPECT_NE(again.find(name + '\0'), std::string::npos) << name;
  }
}

// The path limit measures a destination with a character code page 932
// lacks and a member's name apart and adds them up, the same when the
// member is planned as when its file is made: a member is refused as too
// long before anything is written, never failed once it is decoded.
TEST_F(WindowsPathTest, APathsLengthIsTheSumOfItsParts) {
  const std::string a12 = [] {
    std::string name;
    for (int k = 0; k < 12; ++k) name += "\x82\xa0";  // あ: 24 bytes in code page 932
    return name;
  }();
  ASSERT_TRUE(WriteBytes(InWork("pack.bin"), CountedArchiveOf({{a12, "x", 0}})));
  // InWork(é + N a) + separator + the name: é counts one, as Windows does.
  size_t fixed = InWork("").size() + 1 + 1 + a12.size();
  for (size_t total : {size_t{258}, size_t{259}, size_t{260}}) {
    std::wstring folder = L"\u00e9" + std::wstring(total - fixed, L'a');
    std::wstring dest = Wide(work_) + L"\\" + folder;
    RunResult run = KobrexWide({L"pack.bin", dest});
    if (total < 260) {
      EXPECT_EQ(run.exit_code, 0) << total << run.out << run.err;
      EXPECT_EQ(ReadWide(dest + L"\\" + Wide(a12)), "x") << total;
    } else {
      EXPECT_EQ(run.exit_code, 1) << total;
      EXPECT_NE(run.out.find(Lines(kPathTooLong)), std::string::npos) << total << run.out;
    }
    RemoveTreeWide(dest);
  }
}

// A half of a surrogate pair alone is no Unicode text: no path the program
// could spell names that file, and nothing is made.
TEST_F(WindowsPathTest, ArgumentsThatAreNoUnicodeStopTheRunBeforeAnythingIsMade) {
  Tree before = WorkTree();
  for (const std::vector<std::wstring>& args :
       {std::vector<std::wstring>{L"caf\xd800.bin", L"out"},
        std::vector<std::wstring>{L"pack.bin", L"out\xdc00"}}) {
    RunResult run = KobrexWide(args);
    std::string shown = args[0] == L"pack.bin" ? "out?" : "caf?.bin";
    EXPECT_EQ(run.out, Lines(kBanner + ArgumentNotConverted(shown))) << shown;
    EXPECT_EQ(run.exit_code, 1) << shown;
    EXPECT_EQ(WorkTree(), before) << shown;
  }
}

TEST_F(WindowsPathTest, AProgramFolderOfAnyCharactersIsEntered) {
  // The program copied into bin\café, beside bin\cafe with an archive of
  // the same name (the folder a best fit would enter), into bin\yen¥sub,
  // beside bin\yen\sub (¥ would be a separator), and into bin\한국 and
  // bin\😀.
  ASSERT_TRUE(MakeFolder(InBin("cafe")));
  ASSERT_TRUE(WriteBytes(InBin("cafe\\pack.bin"), CountedArchiveOf({{"x", "wrong", 0}})));
  ASSERT_TRUE(MakeFolder(InBin("yen")));
  ASSERT_TRUE(MakeFolder(InBin("yen\\sub")));
  ASSERT_TRUE(WriteBytes(InBin("yen\\sub\\pack.bin"), CountedArchiveOf({{"x", "wrong", 0}})));
  for (const std::wstring& name : {L"caf\u00e9", L"yen\u00a5sub", L"\ud55c\uad6d", L"\U0001F600"}) {
    std::wstring folder = Wide(bin_) + L"\\" + name;
    std::wstring program = folder + L"\\" + Wide(program_name_);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(Wide(program_).c_str(), program.c_str(), TRUE));
    ASSERT_TRUE(WriteWide(folder + L"\\pack.bin", CountedArchiveOf({{"x", "right", 0}})));
    // A relative archive and a relative destination, each from there.
    RunResult run = RunProgramWide(program, {L"pack.bin", Wide(InWork("o1"))}, Wide(elsewhere_));
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(ReadBytes(InWork("o1\\x")), "right");
    run = RunProgramWide(program, {Wide(InWork("pack.bin")), L"o2"}, Wide(elsewhere_));
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(ReadWide(folder + L"\\o2\\x"), "one");
    RemoveTree(InWork("o1"));
    RemoveTreeWide(folder);
  }
}

// A program folder whose path is below 260 characters but 260 bytes or
// more in code page 932 cannot be had as a path kobrex can hold: reported
// like one that does not convert (with no name to show), never the
// caller's folder in its place.
TEST_F(WindowsPathTest, AProgramFolderTooLongToHoldIsReportedWhenItWouldBeUsed) {
  std::wstring folder = Wide(bin_) + L"\\" + std::wstring(60, L'\u3042');  // あ
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  folder += L"\\" + std::wstring(60, L'\u3042');
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  std::wstring program = folder + L"\\" + Wide(program_name_);
  ASSERT_LT(program.size(), size_t{MAX_PATH});
  ASSERT_TRUE(CopyFileW(Wide(program_).c_str(), program.c_str(), TRUE));
  ASSERT_TRUE(WriteBytes(Join(elsewhere_, "pack.bin"), CountedArchiveOf({{"y", "two", 0}})));
  Tree before = ListTree(root_);
  RunResult run = RunProgramWide(program, {L"pack.bin", L"o"}, Wide(elsewhere_));
  EXPECT_EQ(run.out, Lines(kBanner + ProgramFolderNotConverted("")));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(ListTree(root_), before);
  // Absolute paths do not depend on it.
  run = RunProgramWide(program, {Wide(InWork("pack.bin")), Wide(InWork("o3"))}, Wide(elsewhere_));
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(ReadBytes(InWork("o3\\x")), "one");
  RemoveTreeWide(Wide(bin_) + L"\\" + std::wstring(60, L'\u3042'));
}

TEST_F(WindowsPathTest, LiteralDestinationPathsGetTheirFolders) {
  std::string dest = "\\\\?\\" + InWork("q\\r");
  RunResult run = Kobrex({"pack.bin", dest});
  EXPECT_EQ(run.out, Lines(kBanner + Extract("pack.bin", dest + "\\") +
                           "\\\\?\\" + InWork("q\\r\\x") + ". 3 bytes.ok\n"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReadBytes(InWork("q\\r\\x")), "one");
  // Also on the drive of the folder the tests run in: under Wine Z:, whose
  // literal root \\?\Z: is no folder the walk could query or make.
  std::string scratch =
      Join(AbsolutePath("."), "kobrex-literal-" + std::to_string(GetCurrentProcessId()));
  std::string there = "\\\\?\\" + Join(scratch, "q\\r");
  run = Kobrex({"pack.bin", there});
  EXPECT_EQ(run.out,
            Lines(kBanner + Extract("pack.bin", there + "\\") + there + "\\x. 3 bytes.ok\n"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReadBytes(Join(scratch, "q\\r\\x")), "one");
  RemoveTree(scratch);
}

TEST_F(WindowsPathTest, FolderNamesWindowsWouldChangeAreRefusedBeforeAnythingIsMade) {
  Tree before = WorkTree();
  for (const std::string& dest : {std::string("sp "), std::string("sp /in"), std::string("mix ."),
                                  std::string("a.\\b"), InWork("abs."),
                                  "\\\\?\\" + InWork("q/r")}) {  // a slash: no separator there
    RunResult run = Kobrex({"pack.bin", dest});
    EXPECT_EQ(run.out, Lines(kBanner + DestFolderName(dest))) << dest;
    EXPECT_EQ(run.exit_code, 1) << dest;
    EXPECT_EQ(WorkTree(), before) << dest;
  }
  // "." and ".." are steps, not names.
  RunResult run = Kobrex({"pack.bin", "o\\.\\p\\..\\q"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(ReadBytes(InWork("o\\q\\x")), "one");
}

}  // namespace

// Ctrl-C, Ctrl-Break, the console's close, log-off and shut-down stop a run
// in the middle of a member: the handler kobrex registers removes the
// member's temporary file and the folders made for it, keeps the folders
// that were there, and the lines of the members already written have
// reached the redirected output. The run is kobrex's own code in a test
// program, the event delivered by the system's dispatch routine.
TEST_F(WindowsPathTest, ConsoleEventsRemoveTheMemberInProgress) {
  const struct {
    DWORD event;
    const char* what;
  } cases[] = {{CTRL_C_EVENT, "Ctrl-C"},
               {CTRL_BREAK_EVENT, "Ctrl-Break"},
               {CTRL_CLOSE_EVENT, "close"},
               {CTRL_LOGOFF_EVENT, "log-off"},
               {CTRL_SHUTDOWN_EVENT, "shut-down"}};
  std::string child = BuiltProgram(KOBREX_CONSOLE_EVENT_CHILD);
  std::string dest = InWork("o") + "\\";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(InWork("o"));
    ASSERT_TRUE(MakeFolder(InWork("o")));
    ASSERT_TRUE(MakeFolder(InWork("o\\kept")));
    RunResult run = RunProgram(
        child, {InWork("pack.bin"), dest, "kept\\new\\newer\\big.bin", std::to_string(c.event)},
        work_);
    EXPECT_EQ(run.exit_code, 130);
    // The member in progress had not ended its line: only the lines before
    // it, every one of them.
    EXPECT_EQ(run.out,
              Lines(kBanner + Extract(InWork("pack.bin"), dest) + dest + "x. 3 bytes.ok\n"));
    EXPECT_EQ(ListTree(InWork("o")), Tree({"kept/", "x"}));
  }
}

// The shipped program itself, stopped by Ctrl-C while it writes a large
// member below a folder it made: the event is delivered by a thread of the
// system's dispatch routine started in it, as the console does. Whenever
// it lands, the run ends with 130, no temporary file is left, and the large
// member is either complete with its line or gone with the folders made
// for it; the folder that was there stays, and every line printed before
// it has reached the redirected output: that of a member written, of one
// refused, or the archive's line alone when the large member is the first.
TEST_F(WindowsPathTest, CtrlCStopsTheProgramInTheMiddleOfAMember) {
  const struct {
    std::vector<struct Member> before;
    std::string lines;  // theirs
    Tree tree;          // what they leave
  } cases[] = {
      {{{"x", "one", 0}}, "o\\x. 3 bytes.ok\n", {"x"}},
      {{{"x.", "one", 0}}, "o\\x.. 3 bytes." + kBadName, {}},
      {{}, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    RemoveTree(InWork("o"));
    CtrlCInTheMiddleOfAMember(c.before, c.lines, c.tree);
  }
}

void WindowsPathTest::CtrlCInTheMiddleOfAMember(const std::vector<struct Member>& before,
                                                const std::string& before_lines,
                                                const Tree& before_tree) {
  std::string big(64 << 20, 'b');
  std::vector<struct Member> members = before;
  members.push_back({"kept\\new\\big.bin", big, 0});
  big.clear();
  ASSERT_TRUE(WriteBytes(InWork("big.bin"), CountedArchiveOf(members)));
  members.clear();
  ASSERT_TRUE(MakeFolder(InWork("o")));
  ASSERT_TRUE(MakeFolder(InWork("o\\kept")));
  std::string out_path = InWork("lines.txt");
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileW(Wide(out_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = out;
  std::wstring command = L"\"" + Wide(program_) + L"\" big.bin o";
  PROCESS_INFORMATION process;
  ASSERT_TRUE(CreateProcessW(Wide(program_).c_str(), &command[0], nullptr, nullptr, TRUE,
                             CREATE_SUSPENDED, nullptr, Wide(elsewhere_).c_str(), &startup,
                             &process));
  CloseHandle(out);
  // The program runs in slices of a millisecond or so, stopped between
  // them, until the large member's temporary file is there: it is then
  // stopped in the middle of that member, however fast it copies and
  // however late this process gets to look. (Watching a running program
  // for the file missed it on a busy machine: the member was done, and the
  // run over, before the event was sent.)
  std::string pattern = InWork("o\\kept\\new\\~*");
  bool in_member = false;
  for (DWORD start = GetTickCount(); !in_member && GetTickCount() - start < 60000;) {
    ResumeThread(process.hThread);
    Sleep(1);
    SuspendThread(process.hThread);
    // Returns once the thread is stopped.
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(process.hThread, &context);
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) break;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Wide(pattern).c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      in_member = true;
    }
    // A slice stretched by a busy machine may take the whole member: the
    // run is stopped just past it then, still before its end.
    if (GetFileAttributesW(Wide(InWork("o\\kept\\new\\big.bin")).c_str()) !=
        INVALID_FILE_ATTRIBUTES) {
      in_member = true;
    }
  }
  EXPECT_TRUE(in_member) << "the run was never stopped in or just past its large member";
  // Loaded at the same address in every process, as the system's DLLs are.
  HMODULE system = GetModuleHandleA("kernelbase.dll");
  if (system == nullptr) system = GetModuleHandleA("kernel32.dll");
  auto dispatch = reinterpret_cast<LPTHREAD_START_ROUTINE>(GetProcAddress(system, "CtrlRoutine"));
  ASSERT_NE(dispatch, nullptr);
  HANDLE thread = CreateRemoteThread(process.hProcess, nullptr, 0, dispatch,
                                     reinterpret_cast<void*>(uintptr_t{CTRL_C_EVENT}), 0, nullptr);
  EXPECT_NE(thread, nullptr);
  if (thread != nullptr) CloseHandle(thread);
  // The handler ends the run at once, unless the stopped thread holds what
  // the handler waits for: it goes on then, and the handler ends the run
  // at its next step.
  if (WaitForSingleObject(process.hProcess, 2000) == WAIT_TIMEOUT) ResumeThread(process.hThread);
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    ADD_FAILURE() << "the run went on after Ctrl-C";
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);

  EXPECT_EQ(code, 130u);
  std::string head = kBanner + Extract("big.bin", "o\\") + before_lines;
  std::string done = "o\\kept\\new\\big.bin. 67108864 bytes.ok\n";
  std::string lines = ReadBytes(out_path);
  Tree tree = ListTree(InWork("o"));
  Tree expected = before_tree;
  expected.push_back("kept/");
  if (lines == Lines(head + done)) {
    expected.insert(expected.end(), {"kept/new/", "kept/new/big.bin"});
  } else {
    EXPECT_EQ(lines, Lines(head));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree, expected);
}
