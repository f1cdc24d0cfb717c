/*
 * Simulates the client side of DDEML against a simulated Program Manager, keeping every instance,
 * string handle and conversation in one process-wide state. A program initializes an instance and
 * creates string handles for the service and topic. It can then connect, which succeeds only while
 * Program Manager runs and each non-zero name equals PROGMAN. Over that conversation it sends
 * XTYP_EXECUTE transactions, which are logged and then passed to the Program Manager command
 * parser. Errors are stored on the instance and read back once through DdeGetLastError. The
 * control functions can stop Program Manager, which ends open conversations through the callbacks,
 * slow its answers, or make initialization fail.
 */
#include "win/ddeml.h"

#include <map>
#include <string>
#include <vector>

#include "progman_internal.h"
#include "text.h"
#include "win/progman_control.h"

namespace win {

namespace {

// The only service and topic name that connects, compared without regard to case.
constexpr std::string_view kProgman = "PROGMAN";

struct Instance {
  PFNCALLBACK callback = nullptr;
  UINT last_error = DMLERR_NO_ERROR;
};

struct StringHandle {
  DWORD instance = 0;
  std::string text;
  int count = 0;
};

struct DdemlState {
  std::map<DWORD, Instance> instances;
  std::map<HSZ, StringHandle> strings;
  std::map<HCONV, DWORD> conversations;  // conversation -> its instance
  DWORD next_instance = 1;
  // String handles are numbered upward from 0xC000, and instances and conversations from 1, so 0
  // can stand for failure.
  HSZ next_string = 0xC000;
  HCONV next_conversation = 1;
  bool progman_running = true;
  // An execute whose timeout is below this value fails with DMLERR_EXECACKTIMEOUT.
  DWORD answer_time_ms = 0;
  bool initialize_fails = false;
  // Holds every execute attempt, including those later rejected or sent on an unknown
  // conversation.
  std::vector<control::ExecuteRecord> executes;
};

DdemlState& D() {
  static DdemlState state;
  return state;
}

Instance* FindInstance(DWORD id) {
  auto it = D().instances.find(id);
  return it == D().instances.end() ? nullptr : &it->second;
}

// A handle belongs to the instance that created it; asking for it under another instance yields
// null.
const StringHandle* FindString(DWORD instance, HSZ handle) {
  auto it = D().strings.find(handle);
  if (it == D().strings.end() || it->second.instance != instance) return nullptr;
  return &it->second;
}

// Whether Program Manager answers a connection on this service and topic (0: any).
bool ProgmanAnswers(DWORD instance, HSZ service, HSZ topic) {
  // For example, service "progman" with topic 0 is answered, but service PROGMAN with topic
  // "Groups" is not.
  for (HSZ handle : {service, topic}) {
    if (handle == 0) continue;
    const StringHandle* s = FindString(instance, handle);
    if (s == nullptr || !text::EqualNoCase(s->text, kProgman)) return false;
  }
  return true;
}

}  // namespace

// No thunk is made; the callback is used directly.
PFNCALLBACK MakeProcInstance(PFNCALLBACK procedure, HINSTANCE /*instance*/) { return procedure; }

void FreeProcInstance(PFNCALLBACK /*procedure*/) {}

UINT DdeInitialize(DWORD* instance, PFNCALLBACK callback, DWORD /*commands*/, DWORD /*reserved*/) {
  // A non-zero *instance is rejected as invalid, not treated as a re-initialization.
  if (instance == nullptr || *instance != 0 || callback == nullptr) return DMLERR_INVALIDPARAMETER;
  if (D().initialize_fails) return DMLERR_SYS_ERROR;
  DWORD id = D().next_instance++;
  D().instances[id] = Instance{callback, DMLERR_NO_ERROR};
  *instance = id;
  return DMLERR_NO_ERROR;
}

BOOL DdeUninitialize(DWORD instance) {
  if (FindInstance(instance) == nullptr) return 0;
  // The instance's conversations and strings are dropped without calling its callback.
  std::erase_if(D().conversations, [&](const auto& c) { return c.second == instance; });
  std::erase_if(D().strings, [&](const auto& s) { return s.second.instance == instance; });
  D().instances.erase(instance);
  return 1;
}

UINT DdeGetLastError(DWORD instance) {
  Instance* in = FindInstance(instance);
  if (in == nullptr) return DMLERR_DLL_NOT_INITIALIZED;
  // The error is reported once, so a second call returns DMLERR_NO_ERROR.
  UINT error = in->last_error;
  in->last_error = DMLERR_NO_ERROR;
  return error;
}

HSZ DdeCreateStringHandle(DWORD instance, LPCSTR text_in, int /*code_page*/) {
  Instance* in = FindInstance(instance);
  if (in == nullptr) return 0;
  if (text_in == nullptr) {
    in->last_error = DMLERR_INVALIDPARAMETER;
    return 0;
  }
  // The same text within the same instance, ignoring case, reuses the handle and raises its count.
  // For example, "Progman" after "PROGMAN" returns the same handle with count 2, needs two frees,
  // and keeps the first spelling.
  for (auto& [handle, s] : D().strings) {
    if (s.instance == instance && text::EqualNoCase(s.text, text_in)) {
      ++s.count;
      return handle;
    }
  }
  HSZ handle = D().next_string++;
  D().strings[handle] = StringHandle{instance, text_in, 1};
  return handle;
}

BOOL DdeFreeStringHandle(DWORD instance, HSZ handle) {
  auto it = D().strings.find(handle);
  if (it == D().strings.end() || it->second.instance != instance) return 0;
  // The handle stays valid until its count drops to 0.
  if (--it->second.count == 0) D().strings.erase(it);
  return 1;
}

DWORD DdeQueryString(DWORD instance, HSZ handle, LPSTR buffer, DWORD size, int /*code_page*/) {
  const StringHandle* s = FindString(instance, handle);
  if (s == nullptr) return 0;
  // A null buffer asks only for the text's length.
  if (buffer == nullptr) return static_cast<DWORD>(s->text.size());
  return static_cast<DWORD>(text::CopyCut(s->text, buffer, static_cast<int>(size)));
}

HCONV DdeConnect(DWORD instance, HSZ service, HSZ topic, const void* /*context*/) {
  Instance* in = FindInstance(instance);
  if (in == nullptr) return 0;
  if (!D().progman_running || !ProgmanAnswers(instance, service, topic)) {
    in->last_error = DMLERR_NO_CONV_ESTABLISHED;
    return 0;
  }
  HCONV conversation = D().next_conversation++;
  D().conversations[conversation] = instance;
  return conversation;
}

BOOL DdeDisconnect(HCONV conversation) { return D().conversations.erase(conversation) > 0 ? 1 : 0; }

HDDEDATA DdeClientTransaction(const BYTE* data, DWORD length, HCONV conversation, HSZ /*item*/, UINT format, UINT type,
                              DWORD timeout_ms, DWORD* result) {
  DdemlState& d = D();
  if (result != nullptr) *result = 0;
  // The record is logged before the conversation is checked, so the log also shows attempts that
  // fail.
  if (type == XTYP_EXECUTE) {
    control::ExecuteRecord record;
    if (data != nullptr) record.bytes.assign(reinterpret_cast<const char*>(data), length);
    record.length = length;
    record.format = format;
    record.timeout_ms = timeout_ms;
    d.executes.push_back(record);
  }

  auto conv = d.conversations.find(conversation);
  if (conv == d.conversations.end()) return 0;
  Instance* in = FindInstance(conv->second);
  auto fail = [&](UINT error) -> HDDEDATA {
    if (in != nullptr) in->last_error = error;
    return 0;
  };
  if (type != XTYP_EXECUTE) return fail(DMLERR_NOTPROCESSED);
  // Asynchronous transactions are refused, as is a null buffer with a non-zero length.
  if (timeout_ms == TIMEOUT_ASYNC || (data == nullptr && length > 0)) return fail(DMLERR_INVALIDPARAMETER);
  // For example, an answer time of 5000 ms against a 2000 ms timeout fails; equal values pass.
  if (d.answer_time_ms > timeout_ms) return fail(DMLERR_EXECACKTIMEOUT);

  // The command is the text up to its terminating zero, or all the bytes when there is none.
  std::string_view bytes(d.executes.back().bytes);
  std::string_view commands = bytes.substr(0, bytes.find('\0'));
  if (!detail::ProgmanExecute(commands)) return fail(DMLERR_NOTPROCESSED);
  d.executes.back().accepted = true;
  if (result != nullptr) *result = DDE_FACK;
  return 1;
}

namespace control {

void ResetDdeml() {
  D() = DdemlState{};
  detail::ResetProgman();
}

void SetProgramManagerRunning(bool running) {
  DdemlState& d = D();
  // An unchanged state does nothing. A real change in either direction resets Program Manager's
  // own state.
  if (d.progman_running == running) return;
  d.progman_running = running;
  detail::ResetProgman();
  if (running) return;
  // Program Manager ends its conversations; each client hears of it through its callback.
  std::map<HCONV, DWORD> ended;
  // The table is emptied before any callback runs, so a callback that disconnects or counts
  // conversations already sees none.
  ended.swap(d.conversations);
  for (const auto& [conversation, instance] : ended) {
    if (Instance* in = FindInstance(instance)) in->callback(XTYP_DISCONNECT, 0, conversation, 0, 0, 0, 0, 0);
  }
}

bool ProgramManagerRunning() { return D().progman_running; }

void SetProgramManagerAnswerTime(DWORD milliseconds) { D().answer_time_ms = milliseconds; }

void SetDdeInitializeFails(bool fails) { D().initialize_fails = fails; }

const std::vector<ExecuteRecord>& ExecuteLog() { return D().executes; }

void ClearExecuteLog() { D().executes.clear(); }

int OpenConversationCount() { return static_cast<int>(D().conversations.size()); }

}  // namespace control

}  // namespace win
