// DDEML, the DDE management library, as a client program uses it: an instance with a callback,
// string handles, conversations with a server by service and topic name, and synchronous
// transactions. The server on this PC is Program Manager (service and topic "PROGMAN"), which
// takes execute strings that create and show groups and add and delete their items.
#pragma once

#include "win/types.h"

namespace win {

using HSZ = DWORD;
using HCONV = DWORD;
using HDDEDATA = DWORD;
using LPBYTE = BYTE*;

// The DDEML callback. DDEML calls it on the program's own thread, from inside DDEML calls.
using PFNCALLBACK = HDDEDATA (*)(UINT type, UINT format, HCONV conversation, HSZ hsz1, HSZ hsz2, HDDEDATA data,
                                 DWORD data1, DWORD data2);

// A procedure instance (a far procedure bound to the program's data segment). Here the procedure
// itself; the result is 0 only for a null procedure.
PFNCALLBACK MakeProcInstance(PFNCALLBACK procedure, HINSTANCE instance);
void FreeProcInstance(PFNCALLBACK procedure);

// DdeInitialize commands and filter flags.
constexpr DWORD APPCLASS_STANDARD = 0x00000000;
constexpr DWORD APPCMD_CLIENTONLY = 0x00000010;

// Code pages of string handles.
constexpr int CP_WINANSI = 1004;

// Clipboard format of text.
constexpr UINT CF_TEXT = 1;

// Transaction types.
constexpr UINT XTYP_ERROR = 0x8002;
constexpr UINT XTYP_ADVDATA = 0x4010;
constexpr UINT XTYP_ADVREQ = 0x2022;
constexpr UINT XTYP_ADVSTART = 0x1030;
constexpr UINT XTYP_ADVSTOP = 0x8040;
constexpr UINT XTYP_EXECUTE = 0x4050;
constexpr UINT XTYP_CONNECT = 0x1062;
constexpr UINT XTYP_CONNECT_CONFIRM = 0x8072;
constexpr UINT XTYP_XACT_COMPLETE = 0x8080;
constexpr UINT XTYP_POKE = 0x4090;
constexpr UINT XTYP_REGISTER = 0x80A2;
constexpr UINT XTYP_REQUEST = 0x20B0;
constexpr UINT XTYP_DISCONNECT = 0x80C2;
constexpr UINT XTYP_UNREGISTER = 0x80D2;
constexpr UINT XTYP_WILDCONNECT = 0x20E2;

// Callback answers.
constexpr HDDEDATA DDE_FACK = 0x8000;
constexpr HDDEDATA DDE_FBUSY = 0x4000;
constexpr HDDEDATA DDE_FNOTPROCESSED = 0x0000;

// The time-out that asks for an asynchronous transaction (not supported here: DMLERR_INVALIDPARAMETER).
constexpr DWORD TIMEOUT_ASYNC = 0xFFFFFFFF;

// Error codes (DdeInitialize's result, DdeGetLastError).
constexpr UINT DMLERR_NO_ERROR = 0;
constexpr UINT DMLERR_ADVACKTIMEOUT = 0x4000;
constexpr UINT DMLERR_BUSY = 0x4001;
constexpr UINT DMLERR_DATAACKTIMEOUT = 0x4002;
constexpr UINT DMLERR_DLL_NOT_INITIALIZED = 0x4003;
constexpr UINT DMLERR_DLL_USAGE = 0x4004;
constexpr UINT DMLERR_EXECACKTIMEOUT = 0x4005;
constexpr UINT DMLERR_INVALIDPARAMETER = 0x4006;
constexpr UINT DMLERR_NO_CONV_ESTABLISHED = 0x400A;
constexpr UINT DMLERR_NOTPROCESSED = 0x4009;
constexpr UINT DMLERR_SYS_ERROR = 0x400F;

// Starts a DDEML instance. *instance must be 0 (a new instance); on success it receives the
// instance's identifier. The callback must be a procedure instance.
UINT DdeInitialize(DWORD* instance, PFNCALLBACK callback, DWORD commands, DWORD reserved);
// Ends the instance: its conversations are ended and its string handles freed.
BOOL DdeUninitialize(DWORD instance);
UINT DdeGetLastError(DWORD instance);

// String handles: the same text (case ignored) gives the same handle, counted per creation.
HSZ DdeCreateStringHandle(DWORD instance, LPCSTR text, int code_page);
BOOL DdeFreeStringHandle(DWORD instance, HSZ handle);
// Copies the handle's text (cut to size - 1, zero-terminated); the result is the text's length.
DWORD DdeQueryString(DWORD instance, HSZ handle, LPSTR buffer, DWORD size, int code_page);

// Connects to the server that offers the service and topic; 0 when none answers (the error is
// then DMLERR_NO_CONV_ESTABLISHED). `context` (CONVCONTEXT) is not used and may be null.
HCONV DdeConnect(DWORD instance, HSZ service, HSZ topic, const void* context);
BOOL DdeDisconnect(HCONV conversation);

// A synchronous transaction. XTYP_EXECUTE sends `length` bytes of `data` (a command string,
// normally with its terminating zero) and gives a non-zero result when the server accepted it,
// 0 when it rejected it (DMLERR_NOTPROCESSED), did not answer within `timeout_ms`
// (DMLERR_EXECACKTIMEOUT) or the conversation is gone (DMLERR_NO_CONV_ESTABLISHED). `result`
// (may be null) receives the server's acknowledgement flags.
HDDEDATA DdeClientTransaction(const BYTE* data, DWORD length, HCONV conversation, HSZ item, UINT format, UINT type,
                              DWORD timeout_ms, DWORD* result);

}  // namespace win
