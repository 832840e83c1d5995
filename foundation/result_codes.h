// The component's own failure codes (facility 5, severity bit set) and the
// all-ones code of a missing library export. Clients compare these numbers.
#pragma once

#include <string>

#include "platform/win32.h"

constexpr HRESULT VtHr(unsigned long value) { return static_cast<HRESULT>(static_cast<uint32_t>(value)); }

// The plug-in or file-access library is not loaded or lacks the export a call needs.
inline constexpr HRESULT E_UNSUPPORTED_FUNCTION = VtHr(0xFFFFFFFF);
// A library could not be loaded or lacks a required export; no plug-in was found.
inline constexpr HRESULT E_LOADLIB_FAIL = VtHr(0x80050002);
// A Win32 facility failed (for example a worker thread could not be started).
inline constexpr HRESULT E_WIN32_ERR = VtHr(0x80050007);
// The enumeration cursor stands outside the device list.
inline constexpr HRESULT E_NOMORE_DEVICE = VtHr(0x80050009);
// The recorder does not support the requested value or setting.
inline constexpr HRESULT E_DEVICE_NOT_SUPPORTED = VtHr(0x8005000C);
// The function is not available in the recorder's current configuration.
inline constexpr HRESULT E_FUNCTION_NOT_SUPPORTED = VtHr(0x8005000D);
// A supplied identifier or code does not match the one the recorder holds.
inline constexpr HRESULT E_BAD_ID = VtHr(0x8005000F);
// Memory for a plug-in's device list could not be obtained.
inline constexpr HRESULT E_MEMORY_ALLOCATE_ERROR = VtHr(0x80050018);
// The object or recorder is in a state that does not permit the operation.
inline constexpr HRESULT E_BAD_STATUS = VtHr(0x8005001A);
// An arrival or removal named a device that is still present in the device array.
inline constexpr HRESULT E_ALREADY_EXIST = VtHr(0x8005001B);

// Symbolic name of a result code ("E_NOMORE_DEVICE", "DISP_E_TYPEMISMATCH", ...) for
// trace lines and command-line output; nullptr for a code without a name here.
const char* VtResultName(HRESULT hr);
// What the code means, in a few lower-case words ("the file was not found");
// nullptr for a code without a name here.
const char* VtResultMeaning(HRESULT hr);
// "NAME (0xVALUE): meaning", or "0xVALUE: system error N" for a code without a
// name: the form every message for people uses.
std::string VtResultText(HRESULT hr);
