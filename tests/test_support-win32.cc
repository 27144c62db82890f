/*
 * Windows versions of the same test helpers, with paths kept as narrow strings and widened through
 * Wide and Narrow for every system call. RunProgramWide captures a child's stdout and stderr into
 * temporary files rather than pipes, runs the child inside a job that carries its memory limit,
 * and reads the files back once it ends. QuoteArgument builds the single command line that Windows
 * programs split back into arguments. Temporary names come from the process id and a static
 * counter; the tree helpers list and remove folders recursively, never entering reparse points on
 * removal.
 */
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "test_support.h"

// Path separator and line ending that shared test code uses to build paths and expected text on
// this platform.
const char kSep = '\\';
const char* const kNewline = "\r\n";

namespace {

// One argument quoted as the start-up code of a Windows program splits it.
template <typename Text>
Text QuoteArgument(const Text& arg) {
  using Char = typename Text::value_type;
  // The trailing zero ends the set, which find_first_of reads as a C string.
  const Char special[] = {' ', '\t', '"', 0};
  // An argument with no space, tab or quote passes bare; an empty one is quoted as "" so that the
  // child still sees it.
  if (!arg.empty() && arg.find_first_of(special) == Text::npos) return arg;
  Text quoted(1, '"');
  size_t backslashes = 0;
  for (Char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote, so a\"b becomes
    // "a\\\"b"; backslashes elsewhere stay single, being read literally.
    if (c == '"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + Char('"');
}

// The handle is inheritable so that the child can take it as a standard handle; CREATE_ALWAYS
// empties any leftover file, and the sharing flags let it be read or deleted while open.
HANDLE CreateCaptureFile(const std::string& path, DWORD access = GENERIC_READ | GENERIC_WRITE) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileW(Wide(path).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

// Gives the same shape as the POSIX listing: '/'-joined relative paths, folders with a trailing
// '/' followed by their contents; the folder test uses the search's own attributes.
void ListInto(const std::string& root, const std::string& relative, std::vector<std::string>* out) {
  std::string native = relative;
  std::replace(native.begin(), native.end(), '/', '\\');
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(Wide(Join(Join(root, native), "*")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = Narrow(found.cFileName);
    if (name == "." || name == "..") continue;
    std::string path = relative.empty() ? name : relative + "/" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out->push_back(path + "/");
      ListInto(root, path, out);
    } else {
      out->push_back(path);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

}  // namespace

// Both directions use the same fixed code page, so narrow paths round-trip through the wide API;
// the first call sizes the result and the second fills it, and empty input returns at once because
// the API rejects a zero length.
std::wstring Wide(const std::string& bytes) {
  if (bytes.empty()) return std::wstring();
  int size = MultiByteToWideChar(932, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(932, 0, bytes.data(), static_cast<int>(bytes.size()), &wide[0], size);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  int size = WideCharToMultiByte(932, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(932, 0, wide.data(), static_cast<int>(wide.size()), &bytes[0], size, nullptr,
                      nullptr);
  return bytes;
}

FILE* OpenFile(const std::string& path, const char* mode) {
  return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

// GetTempPathW's result ends in a backslash, so callers append names directly; a failed or
// too-long result falls back to the current folder.
std::string TempFolder() {
  wchar_t temp[MAX_PATH];
  DWORD length = GetTempPathW(MAX_PATH, temp);
  return length == 0 || length >= MAX_PATH ? std::string(".\\") : Narrow(temp);
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const RunLimits& limits) {
  std::vector<std::wstring> wide_args;
  for (const std::string& arg : args) wide_args.push_back(Wide(arg));
  return RunProgramWide(Wide(program), wide_args, Wide(cwd), limits);
}

RunResult RunProgramWide(const std::wstring& program, const std::vector<std::wstring>& args,
                         const std::wstring& cwd, const RunLimits& limits) {
  // Output goes to files named from the process id and a counter, so a child writing much never
  // blocks on a full pipe.
  RunResult result;
  static int serial = 0;
  std::string base = TempFolder() + "kobrex-run-" + std::to_string(GetCurrentProcessId()) +
                     "-" + std::to_string(serial++);
  std::string out_path = base + ".out", err_path = base + ".err";
  // A handle open for reading only refuses every write.
  HANDLE out =
      CreateCaptureFile(out_path, limits.unwritable_output ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE);
  HANDLE err = CreateCaptureFile(err_path);
  // One command line, program first, each piece quoted as the child's start-up code will split it.
  std::wstring command = QuoteArgument(program);
  for (const std::wstring& arg : args) command += L" " + QuoteArgument(arg);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process;
  // CreateProcessW may write into the command line, so it gets a buffer of its own.
  std::vector<wchar_t> line(command.begin(), command.end());
  line.push_back(L'\0');
  // The child starts suspended, so that it runs only once in its job, whose
  // memory limit then holds from its first instruction.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
    // Closing the job handle ends any process still in the job.
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (limits.memory != 0) {
      info.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
      // The limit applies to each process in the job, in bytes.
      info.ProcessMemoryLimit = static_cast<SIZE_T>(limits.memory);
    }
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
  }
  // Handle inheritance (TRUE) is what lets the capture files reach the child as its standard
  // handles.
  if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                     nullptr, cwd.c_str(), &startup, &process)) {
    if (job != nullptr) AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    DWORD wait_ms = limits.seconds != 0 ? limits.seconds * 1000 : INFINITE;
    // On timeout the child is ended with code 1 and waited for, so exit_code reads 1 and its files
    // are complete.
    if (WaitForSingleObject(process.hProcess, wait_ms) == WAIT_TIMEOUT) {
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, INFINITE);
      result.timed_out = true;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.exit_code = static_cast<int>(code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  // The handles are closed before reading so that every written byte is in the files.
  CloseHandle(out);
  CloseHandle(err);
  result.out = ReadBytes(out_path, "");
  result.err = ReadBytes(err_path, "");
  if (result.timed_out) result.err += TimedOutReport(limits.seconds);
  if (job != nullptr) CloseHandle(job);
  DeleteFileW(Wide(out_path).c_str());
  DeleteFileW(Wide(err_path).c_str());
  return result;
}

std::string MakeTempFolder() {
  // Tries up to 1000 names built from the process id and a growing counter; CreateDirectoryW fails
  // on a name that exists, which is then skipped, and an empty string means every attempt failed.
  static int serial = 0;
  std::string temp = TempFolder();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string path = temp + "kobrex-test-" + std::to_string(GetCurrentProcessId()) +
                       "-" + std::to_string(serial++);
    if (CreateDirectoryW(Wide(path).c_str(), nullptr)) return path;
  }
  return "";
}

void RemoveTreeWide(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // DeleteFileW and RemoveDirectoryW refuse read-only entries, so the flag is cleared first.
  SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A reparse point (a junction, a symbolic link) is removed itself and
  // never entered: what it leads to is not the test's to delete.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !folder) {
    if (folder) {
      RemoveDirectoryW(path.c_str());
    } else {
      DeleteFileW(path.c_str());
    }
    return;
  }
  WIN32_FIND_DATAW found;
  // Names are collected and the search closed before recursing, so no search handle is open while
  // entries are removed.
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    std::vector<std::wstring> names;
    do {
      std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const std::wstring& name : names) RemoveTreeWide(path + L"\\" + name);
  }
  RemoveDirectoryW(path.c_str());
}

void RemoveTree(const std::string& path) { RemoveTreeWide(Wide(path)); }

// True only if every byte was written and the close, which flushes, also succeeded.
bool WriteWide(const std::wstring& path, const std::string& bytes) {
  FILE* file = _wfopen(path.c_str(), L"wb");
  if (file == nullptr) return false;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

// A file that cannot be opened reads as "<missing>", distinct from an empty file.
std::string ReadWide(const std::wstring& path) {
  FILE* file = _wfopen(path.c_str(), L"rb");
  return file == nullptr ? "<missing>" : ReadAndClose(file);
}

namespace {

// The entries below `root`'s folder `below` ('/' between its names).
void ListWideInto(const std::wstring& root, const std::wstring& below,
                  std::vector<std::wstring>* out) {
  std::wstring folder = root;
  if (!below.empty()) folder += L"\\" + below;
  std::replace(folder.begin(), folder.end(), L'/', L'\\');
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  // Entries are gathered and the search closed before descending into subfolders.
  std::vector<std::pair<std::wstring, bool>> entries;
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") {
      entries.push_back({name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  for (const auto& entry : entries) {
    std::wstring path = below.empty() ? entry.first : below + L"/" + entry.first;
    // Paths join with '/' and folders end with '/', matching ListTree's form.
    out->push_back(entry.second ? path + L"/" : path);
    if (entry.second) ListWideInto(root, path, out);
  }
}

}  // namespace

// Sorted, so the order does not depend on what the file system returns.
std::vector<std::wstring> ListTreeWide(const std::wstring& root) {
  std::vector<std::wstring> out;
  ListWideInto(root, L"", &out);
  std::sort(out.begin(), out.end());
  return out;
}

bool MakeFolder(const std::string& path) { return CreateDirectoryW(Wide(path).c_str(), nullptr) != 0; }

// to_folder picks the directory kind of link, which must be chosen when the link is created.
bool MakeLink(const std::string& target, const std::string& link, bool to_folder) {
  // Unprivileged where the system allows it (developer mode), else only as
  // an administrator.
  DWORD flags = (to_folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2;
  return CreateSymbolicLinkW(Wide(link).c_str(), Wide(target).c_str(), flags) != 0;
}

bool IsLink(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool CopyFileTo(const std::string& from, const std::string& to) {
  // FALSE lets the copy overwrite an existing target.
  return CopyFileW(Wide(from).c_str(), Wide(to).c_str(), FALSE) != 0;
}

bool IsFolder(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Any existing entry without the directory attribute counts as a file.
bool IsFile(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> ListTree(const std::string& root) {
  std::vector<std::string> out;
  ListInto(root, "", &out);
  std::sort(out.begin(), out.end());
  return out;
}

// The build records the program's path as the build machine sees it; under
// Wine the machine's root is drive Z:.
std::string BuiltProgram(const char* build_path) {
  std::string path = build_path;
  // For example /build/tool becomes Z:\build\tool.
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Unlike realpath, GetFullPathNameW only joins the path with the current folder and resolves . and
// .., without checking existence or following links; a failed or too-long result returns the path
// unchanged.
std::string AbsolutePath(const std::string& path) {
  wchar_t full[MAX_PATH];
  DWORD length = GetFullPathNameW(Wide(path).c_str(), MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH) return path;
  return Narrow(full);
}
