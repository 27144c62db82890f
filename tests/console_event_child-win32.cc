// A Windows program for the tests of the console control handler: it runs
// kobrex's own code up to the middle of a member and then has the system
// deliver a console event to it, the way the console does.
//
// Wine cannot send a console event to another process, so the event is
// delivered here by the system's own dispatch routine, CtrlRoutine, on a
// new thread: what Windows runs in a process when Ctrl-C, Ctrl-Break or the
// console's close reaches it. It calls the handlers the process registered,
// so the handler under test is the one kobrex registers, unchanged.
//
// console_event_child ARCHIVE PREFIX NAME EVENT
//   unpacks ARCHIVE below PREFIX (its lines are kobrex's), then begins the
//   member NAME there as kobrex does (its folders and its temporary file,
//   five bytes written) and delivers EVENT (0 Ctrl-C, 1 Ctrl-Break, 2 close,
//   5 log-off, 6 shut-down). The handler ends the process; should the run
//   go on, it says so and ends with status 3.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/extraction.h"
#include "cli/extract.h"
#include "platform/console.h"
#include "common/messages.h"
#include "platform/ending.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  InstallEndingHandler();
  ExtractArchiveFile(argv[1], argv[2]);

  OutputPath path;
  JoinOutputPath(argv[2], reinterpret_cast<const uint8_t*>(argv[3]), std::strlen(argv[3]), &path);
  PrintOut(MSG_MEMBER, path.text, 5);
  MemberOutput output;
  Standing standing;
  if (OpenMemberOutput(path, false, &output, &standing) != MemberFate::kUnpack) return 2;
  if (std::fwrite("abcde", 1, 5, output.file) != 5) return 2;

  HMODULE system = GetModuleHandleA("kernelbase.dll");
  if (system == nullptr) system = GetModuleHandleA("kernel32.dll");
  auto dispatch = reinterpret_cast<LPTHREAD_START_ROUTINE>(GetProcAddress(system, "CtrlRoutine"));
  if (dispatch == nullptr) return 4;
  DWORD event = static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10));
  HANDLE thread =
      CreateThread(nullptr, 0, dispatch, reinterpret_cast<void*>(uintptr_t{event}), 0, nullptr);
  if (thread == nullptr) return 4;
  WaitForSingleObject(thread, 30000);
  std::printf("the run went on after the event\n");
  return 3;
}
