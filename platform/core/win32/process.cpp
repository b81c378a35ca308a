/*
 * Finds programs, starts them with a chosen set of inherited handles and follows them to their
 * end. Both StartProcess forms go through Start, which hands the new process handle to a Process
 * object; WaitForProcess and TryReap watch that handle, and Reap stores the exit code in it
 * through Record. The process group setting is global and is read at each start, so it affects
 * only programs started after it is set.
 */
#include <algorithm>
#include <utility>

#include "core/errors.h"
#include "core/fileexists.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/win32/win32.h"

namespace qv {

namespace {

HANDLE AsHandle(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

bool gOwnProcessGroup = false;

[[noreturn]] void CannotStart() {
  throw Exception(kCannotStartMessage);
}

}  // namespace

// ---------------------------------------------------------------------------
// Finding the program

std::optional<std::string> FindProgram(std::string_view name) {
  if (name.empty()) {
    return std::nullopt;
  }
  const std::string file(name);
  // A name with a folder part is tested where it points and never searched for.
  if (FileNameStart(name, PathStyle::Windows) != 0 || name.find('/') != std::string_view::npos) {
    if (IsNonDirectory(file)) {
      return file;
    }
    // Process creation adds ".exe" to a path whose file name has no
    // extension: "C:\Herramientas\zip" starts "C:\Herramientas\zip.exe".
    const std::string_view fileName = std::string_view(file).substr(file.find_last_of("\\/:") + 1);
    // Only the file name is checked for a dot: "C:\a.b\zip" still gets ".exe", "C:\a\zip.v2" does
    // not.
    if (fileName.find('.') == std::string_view::npos && IsNonDirectory(file + ".exe")) {
      return file + ".exe";
    }
    return std::nullopt;
  }
  // As process creation looks: the folders of the system's search order,
  // ".exe" added to a name without extension.
  const std::wstring wide = win32::Wide(name);
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::SearchPathW(nullptr, wide.c_str(), L".exe", static_cast<DWORD>(found.size()),
                                  found.data(), nullptr);
    if (n == 0) {
      return std::nullopt;
    }
    // On success n leaves out the closing NUL; when the buffer is too small it counts it. A path
    // of 300 characters gives 301 against 260, the buffer grows to 301, and the next call returns
    // 300, which fits.
    if (n < found.size()) {
      found.resize(n);
      break;
    }
    found.resize(n);
  }
  const std::string path = win32::Narrow(found);
  // The search can match a folder too, which cannot be started.
  if (!IsNonDirectory(path)) {
    return std::nullopt;
  }
  return path;
}

// ---------------------------------------------------------------------------
// Handles of started programs

void ReapEndedProcesses() {
  // An ended program leaves nothing behind once its handle is closed.
}

// Safe to repeat: -1 marks a handle already closed.
void Process::Release() {
  if (handle_ != -1) {
    ::CloseHandle(AsHandle(handle_));
    handle_ = -1;
  }
  pid_ = -1;
  ended_ = false;
}

void Process::Record(int status) {
  end_ = {ProgramEnd::Kind::Exited, status};
}

// Polls without blocking; once ended_ is set the handle is not asked again.
bool Process::TryReap() {
  if (!ended_ && ::WaitForSingleObject(AsHandle(handle_), 0) == WAIT_OBJECT_0) {
    Reap();
  }
  return ended_;
}

void Process::Reap() {
  DWORD code = 0;
  // Set even if the exit code cannot be read; end_ then keeps its earlier value.
  ended_ = true;
  if (::GetExitCodeProcess(AsHandle(handle_), &code)) {
    Record(static_cast<int>(code));
  }
}

// ---------------------------------------------------------------------------
// Start and wait

void SetProgramsInOwnProcessGroup(bool own) {
  gOwnProcessGroup = own;
}

// Windows programs expand their patterns themselves: this one is passed on
// as it is.
std::vector<std::string> ExpandStemPattern(std::string_view pattern) {
  return {std::string(pattern)};
}

namespace {

// The standard handles of this process that a started program inherits, and
// nothing else: each made inheritable, each once.
std::vector<HANDLE> StandardHandles() {
  std::vector<HANDLE> handles;
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE h = ::GetStdHandle(which);
    // Output and errors often share one handle, and process creation rejects a handle list with
    // duplicates.
    if (h == nullptr || h == INVALID_HANDLE_VALUE ||
        std::find(handles.begin(), handles.end(), h) != handles.end()) {
      continue;
    }
    if (::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      handles.push_back(h);
    }
  }
  return handles;
}

Process Start(std::string_view commandLine, const std::string_view* stemPattern) {
  std::string line(commandLine);
  // Only a null pointer leaves the pattern out; an empty one is still added as an argument.
  if (stemPattern != nullptr) {
    line += ' ';
    line += QuoteArgument(*stemPattern);
  }
  std::wstring wideLine = win32::Wide(line);

  std::vector<HANDLE> inherited = StandardHandles();
  // This first call is expected to fail: it only reports the size needed.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> buffer(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    CannotStart();
  }
  // Declared after the buffer, so the list is deleted before its memory is freed, on exceptions
  // too.
  struct ListDeleter {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListDeleter() { ::DeleteProcThreadAttributeList(list); }
  } deleter{attributes};
  // The attribute keeps a pointer to the handles, not a copy, so `inherited` must stay unchanged
  // until the process is created. An empty list is not accepted, so inheritance is then turned off
  // below.
  if (!inherited.empty() && !::UpdateProcThreadAttribute(
                                attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    CannotStart();
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.StartupInfo.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.StartupInfo.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  startup.lpAttributeList = attributes;
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  if (gOwnProcessGroup) {
    flags |= CREATE_NEW_PROCESS_GROUP;
  }
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, hence the writable buffer.
  if (!::CreateProcessW(nullptr, wideLine.data(), nullptr, nullptr,
                        inherited.empty() ? FALSE : TRUE, flags, nullptr, nullptr,
                        &startup.StartupInfo, &info)) {
    CannotStart();
  }
  ::CloseHandle(info.hThread);
  // The Process now owns the process handle, which Release closes.
  return Process(static_cast<int>(info.dwProcessId),
                 reinterpret_cast<std::intptr_t>(info.hProcess));
}

}  // namespace

Process StartProcess(std::string_view commandLine) {
  return Start(commandLine, nullptr);
}

Process StartProcess(std::string_view commandLine, std::string_view stemPattern) {
  return Start(commandLine, &stemPattern);
}

WaitResult WaitForProcess(Process& process, std::chrono::milliseconds timeout) {
  // As a handle, -1 means the current process, so waiting on it would run to the timeout instead
  // of failing.
  if (!process.Valid() || process.handle_ == -1) {
    return WaitResult::Failed;
  }
  if (process.ended_) {
    return WaitResult::Ended;
  }
  // A negative timeout becomes a poll, and a huge one stops one short of INFINITE, which would
  // wait forever.
  const auto ms = std::clamp<long long>(timeout.count(), 0, INFINITE - 1);
  switch (::WaitForSingleObject(AsHandle(process.handle_), static_cast<DWORD>(ms))) {
    case WAIT_OBJECT_0:
      process.Reap();
      return WaitResult::Ended;
    case WAIT_TIMEOUT:
      return WaitResult::TimedOut;
    default:
      return WaitResult::Failed;
  }
}

}  // namespace qv
