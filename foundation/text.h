// Text as it crosses between the recorder's fixed ANSI fields and the object
// model's BSTRs.
//
// Recorder text fields are zero-terminated ANSI bytes of a fixed size; a field
// without a zero byte ends at its size. Getters widen them with the process
// ANSI code page (CP_ACP); setters narrow BSTRs with the calling thread's ANSI
// code page (CP_THREAD_ACP) and compare the byte length of that form with the
// field's limit, so a double-byte character counts twice.
//
// Every function returns S_OK, E_OUTOFMEMORY (no memory), E_INVALIDARG (a size
// that does not fit) or E_FAIL (the conversion failed); none throws. BSTR
// out-parameters are set to null before anything can fail; the caller frees
// the BSTR it receives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/win32.h"

// ---- ANSI -> BSTR / wide (process ANSI code page unless told) --------------------

// A field's text, up to its first zero byte or its end. An empty field gives an
// empty (non-null) BSTR.
HRESULT VtAnsiFieldToBstr(std::span<const char> field, BSTR* out) noexcept;
HRESULT VtAnsiFieldToBstr(std::span<const BYTE> field, BSTR* out) noexcept;
// A zero-terminated ANSI string; null or "" gives an empty (non-null) BSTR.
HRESULT VtAnsiStringToBstr(const char* text, BSTR* out) noexcept;

// A field's text (as VtAnsiFieldToBstr) as a new wide string.
HRESULT VtAnsiToWide(std::span<const char> field, VtString* out, UINT codePage = CP_ACP) noexcept;

// ---- BSTR / wide -> ANSI (thread ANSI code page unless told) ----------------------

// The ANSI form of a text, without terminator. A BSTR is read up to its first
// zero character; a null BSTR is empty. Characters that the code page lacks
// become its default character.
HRESULT VtBstrToAnsi(BSTR text, std::string* out, UINT codePage = CP_THREAD_ACP) noexcept;
HRESULT VtWideToAnsi(VtStringView text, std::string* out, UINT codePage = CP_THREAD_ACP) noexcept;

// The number of bytes of the thread-ANSI form (without terminator): what a
// setter compares with its field's limit.
HRESULT VtAnsiByteLength(BSTR text, size_t* length) noexcept;

// Copies ANSI text and a terminating zero into a field and zero-fills the rest.
// E_INVALIDARG, and the field unchanged, when text and zero do not fit.
HRESULT VtCopyToField(std::string_view ansi, std::span<char> field) noexcept;
HRESULT VtCopyToField(std::string_view ansi, std::span<BYTE> field) noexcept;

// VtBstrToAnsi (thread code page) then VtCopyToField.
HRESULT VtBstrToAnsiField(BSTR text, std::span<char> field) noexcept;
HRESULT VtBstrToAnsiField(BSTR text, std::span<BYTE> field) noexcept;

// The text after a trip to an ANSI code page and back: characters the code page
// lacks come back as its default character.
HRESULT VtRoundTripAnsi(VtStringView text, VtString* out, UINT codePage = CP_ACP) noexcept;

// ---- wide text ----------------------------------------------------------------

// A BSTR's text up to its first zero character, at most buffer.size() - 1
// characters, and a terminating zero into a wide buffer (a null BSTR is empty), as
// the plug-in's text exports take it; the number of characters copied.
uint32_t VtCopyToWideBuffer(BSTR text, std::span<WCHAR> buffer) noexcept;

// A wide buffer's text, up to its first zero or its end, as a BSTR.
HRESULT VtWideToBstr(std::span<const WCHAR> buffer, BSTR* out) noexcept;
// A text as a BSTR (embedded zeros kept).
HRESULT VtStringToBstr(VtStringView text, BSTR* out) noexcept;

// The text without its trailing space characters (U+0020); leading and inner
// spaces stay.
VtStringView VtTrimTrailingSpaces(VtStringView text) noexcept;

// An identity string from the plug-in (manufacturer, product, serial number):
// the buffer's text up to its first zero, trailing spaces removed, as a BSTR.
HRESULT VtIdentityToBstr(std::span<const WCHAR> buffer, BSTR* out) noexcept;

// Removes trailing blanks (0x20) of a field's text in place: from the end of
// the text backwards each blank becomes a zero byte, up to the first other byte.
void VtTrimFieldBlanks(std::span<char> field) noexcept;
void VtTrimFieldBlanks(std::span<BYTE> field) noexcept;
