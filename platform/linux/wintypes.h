// Basic Windows types, result codes and GUIDs for the Linux platform layer.
// Sizes follow the Windows 64-bit data model (LLP64): LONG/ULONG/DWORD are 32-bit,
// WCHAR/OLECHAR are 16-bit UTF-16 code units.
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define CALLBACK
#define APIENTRY

// A 32-bit integer, not C++ bool: any nonzero value counts as true, so test against FALSE or zero
// instead of comparing with TRUE.
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint8_t UCHAR;
typedef char CHAR;
typedef int8_t INT8;
typedef uint16_t WORD;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t INT;
typedef uint32_t UINT;
// Built on int32_t because long has 64 bits on 64-bit Linux; with a plain long, HRESULTs and
// structure layouts would change size.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef float FLOAT;
typedef double DOUBLE;
typedef intptr_t INT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BOOL* LPBOOL;
typedef BOOL* PBOOL;
typedef BYTE* LPBYTE;
typedef BYTE* PBYTE;
typedef WORD* LPWORD;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef LONG* LPLONG;
typedef LONG* PLONG;
typedef ULONG* PULONG;

// wchar_t has 32 bits on Linux, so L"..." literals do not convert to LPCWSTR; u"..." literals do.
typedef char16_t WCHAR;
typedef WCHAR OLECHAR;
typedef WCHAR* LPWSTR;
typedef WCHAR* PWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* PCWSTR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef char* LPSTR;
typedef const char* LPCSTR;

typedef LONG HRESULT;
typedef LONG SCODE;
// The same C++ type as HRESULT, so the compiler cannot catch a mix-up. Win32 error codes are
// positive, so SUCCEEDED(ERROR_ACCESS_DENIED) is true; compare an LSTATUS with ERROR_SUCCESS
// instead.
typedef LONG LSTATUS;
typedef DWORD LCID;
typedef WORD LANGID;
typedef LONG DISPID;
typedef DISPID MEMBERID;
typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;
typedef double DATE;

typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef HANDLE* LPHANDLE;
// The dummy structures exist to give each handle its own pointer type, so that passing an HWND
// where an HKEY is expected fails to compile. HANDLE is void* and accepts them all.
struct HINSTANCE__ { int unused; };
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
struct HWND__ { int unused; };
typedef HWND__* HWND;
struct HACCEL__ { int unused; };
typedef HACCEL__* HACCEL;
struct HICON__ { int unused; };
typedef HICON__* HICON;
struct HKEY__ { int unused; };
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
// A placeholder signature: cast the pointer to the function's real type before calling through it.
typedef INT_PTR (*FARPROC)();

#define TRUE 1
#define FALSE 0
// True is -1, all 16 bits set, unlike TRUE, which is 1; storing TRUE in a VARIANT_BOOL gives a
// value that does not equal VARIANT_TRUE.
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu
// All bits set, so it is not null: a null test alone does not detect it.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

#define MAKEWORD(a, b) ((WORD)(((BYTE)(((DWORD_PTR)(a)) & 0xff)) | ((WORD)((BYTE)(((DWORD_PTR)(b)) & 0xff))) << 8))
// The high half is widened to DWORD before the shift, so a value from 0x8000 up does not overflow
// a signed int. MAKELONG(0x5678, 0x1234) gives 0x12345678.
#define MAKELONG(a, b) ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xff))
#define HIBYTE(w) ((BYTE)((((DWORD_PTR)(w)) >> 8) & 0xff))
// Carries a 16-bit number in a pointer, such as the ordinal given to GetProcAddress; the result
// must not be dereferenced.
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
// True for pointer values below 0x10000, null included; test this before reading the argument as a
// string.
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)

// ---- result codes -----------------------------------------------------------
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
// The fields are not masked, so a code above 0xFFFF spills into the facility bits. MAKE_HRESULT(1,
// FACILITY_ITF, 0x200) gives 0x80040200.
#define MAKE_HRESULT(sev, fac, code) \
  ((HRESULT)(((unsigned long)(sev) << 31) | ((unsigned long)(fac) << 16) | ((unsigned long)(code))))
#define HRESULT_CODE(hr) ((hr) & 0xFFFF)
// The mask also removes the sign bits that shifting a negative HRESULT brings in: 0x80070005
// yields 7.
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1fff)
#define FACILITY_WIN32 7
#define FACILITY_ITF 4
// Zero and negative values pass through unchanged, so an HRESULT that is already a failure
// survives; 2 becomes 0x80070002. The argument is evaluated twice and must have no side effects.
#define HRESULT_FROM_WIN32(x) \
  ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x) & 0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000)))

// Pastes a u suffix onto the argument, which must therefore be a bare numeric literal, not a macro
// or an expression. The cast then makes codes from 0x80000000 up negative, as FAILED expects.
#define VTP_HR(x) ((HRESULT)(x##u))
#define S_OK ((HRESULT)0)
// A success code: SUCCEEDED accepts it, so a caller that cares about the difference must compare
// with S_OK.
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL VTP_HR(0x80004001)
#define E_NOINTERFACE VTP_HR(0x80004002)
#define E_POINTER VTP_HR(0x80004003)
#define E_ABORT VTP_HR(0x80004004)
#define E_FAIL VTP_HR(0x80004005)
#define E_UNEXPECTED VTP_HR(0x8000FFFF)
#define E_ACCESSDENIED VTP_HR(0x80070005)
#define E_HANDLE VTP_HR(0x80070006)
// Carries Win32 code 14, ERROR_OUTOFMEMORY. Converting ERROR_NOT_ENOUGH_MEMORY, which is 8, gives
// 0x80070008, which does not compare equal to this.
#define E_OUTOFMEMORY VTP_HR(0x8007000E)
#define E_INVALIDARG VTP_HR(0x80070057)
#define CLASS_E_NOAGGREGATION VTP_HR(0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE VTP_HR(0x80040111)
#define REGDB_E_READREGDB VTP_HR(0x80040150)
#define REGDB_E_WRITEREGDB VTP_HR(0x80040151)
#define REGDB_E_CLASSNOTREG VTP_HR(0x80040154)
#define REGDB_E_IIDNOTREG VTP_HR(0x80040155)
#define CO_E_NOTINITIALIZED VTP_HR(0x800401F0)
#define CO_E_CLASSSTRING VTP_HR(0x800401F3)
#define CO_E_DLLNOTFOUND VTP_HR(0x800401F8)
#define CO_E_ERRORINDLL VTP_HR(0x800401F9)
#define RPC_E_CHANGED_MODE VTP_HR(0x80010106)
// Negative in spite of the S in its name, so FAILED is true for it; check for it before the
// general failure test.
#define RPC_S_CALLPENDING VTP_HR(0x80010115)
#define RPC_E_NO_SYNC VTP_HR(0x80010120)
#define SELFREG_E_TYPELIB VTP_HR(0x80040200)
#define SELFREG_E_CLASS VTP_HR(0x80040201)
#define DISP_E_UNKNOWNINTERFACE VTP_HR(0x80020001)
#define DISP_E_MEMBERNOTFOUND VTP_HR(0x80020003)
#define DISP_E_PARAMNOTFOUND VTP_HR(0x80020004)
#define DISP_E_TYPEMISMATCH VTP_HR(0x80020005)
#define DISP_E_UNKNOWNNAME VTP_HR(0x80020006)
#define DISP_E_NONAMEDARGS VTP_HR(0x80020007)
#define DISP_E_BADVARTYPE VTP_HR(0x80020008)
#define DISP_E_EXCEPTION VTP_HR(0x80020009)
#define DISP_E_OVERFLOW VTP_HR(0x8002000A)
#define DISP_E_BADINDEX VTP_HR(0x8002000B)
#define DISP_E_UNKNOWNLCID VTP_HR(0x8002000C)
#define DISP_E_ARRAYISLOCKED VTP_HR(0x8002000D)
#define DISP_E_BADPARAMCOUNT VTP_HR(0x8002000E)
#define DISP_E_PARAMNOTOPTIONAL VTP_HR(0x8002000F)
#define DISP_E_BADCALLEE VTP_HR(0x80020010)
#define DISP_E_NOTACOLLECTION VTP_HR(0x80020011)
#define DISP_E_DIVBYZERO VTP_HR(0x80020012)
#define TYPE_E_ELEMENTNOTFOUND VTP_HR(0x8002802B)
#define TYPE_E_CANTLOADLIBRARY VTP_HR(0x80029C4A)
#define TYPE_E_LIBNOTREGISTERED VTP_HR(0x8002801D)

// ---- Win32 error codes (GetLastError, registry functions) --------------------
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_BADDB 1009L
#define ERROR_BADKEY 1010L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_KEY_DELETED 1018L
#define ERROR_TIMEOUT 1460L

// ---- GUIDs -----------------------------------------------------------------
struct GUID {
  // The first three fields are integers in host byte order, while Data4 is a plain byte sequence.
  // On little-endian machines the memory bytes of Data1 therefore run opposite to its printed
  // digits.
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
// Aliases, not separate types: overloads cannot tell an IID from a CLSID, and swapped arguments
// compile.
typedef GUID IID;
typedef GUID CLSID;
typedef GUID* LPGUID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool IsEqualGUID(REFGUID a, REFGUID b) {
  // Comparing raw bytes is valid because the fields, 4 + 2 + 2 + 8 bytes, fill the 16 bytes
  // without padding that could hold stray values.
  const uint8_t* x = reinterpret_cast<const uint8_t*>(&a);
  const uint8_t* y = reinterpret_cast<const uint8_t*>(&b);
  for (size_t i = 0; i < sizeof(GUID); ++i)
    if (x[i] != y[i]) return false;
  return true;
}
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

extern "C" const GUID GUID_NULL;
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" forms (implemented in oleauto.cpp).
extern "C" int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
extern "C" HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
extern "C" HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;
typedef SYSTEMTIME* PSYSTEMTIME;

// One 64-bit number in two halves: combine them as high << 32 | low. The structure is only 4-byte
// aligned, so do not access it through a uint64_t pointer.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
typedef FILETIME* LPFILETIME;
typedef FILETIME* PFILETIME;
