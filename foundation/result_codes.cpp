/*
 * Turns a numeric HRESULT into words for people, using one constant table that is built and
 * checked for duplicates at compile time. The public functions share one lookup, Find. The name
 * and meaning functions hand out the matching row's text or null, while VtResultText always yields
 * a text, because it decodes the bits of a code that has no row. The table never changes at run
 * time, so lookups need no lock and no prior set-up call. A new code needs only a new row,
 * provided its number is not listed yet.
 */
#include "foundation/result_codes.h"

#include <cstdio>
#include <iterator>

namespace {

// One table row. Both texts are string literals, so the pointers that VtResultName and
// VtResultMeaning return stay valid while the module is loaded, and a caller must not free them.
struct NamedCode {
  // The lookup key. The whole 32-bit value is compared, severity and facility included, so
  // 0x80050002 and 0x80070002 are different rows although both end in code 2.
  HRESULT code;
  // The constant's identifier as text, produced by the # operator in the row macros. That operator
  // takes its argument unexpanded, so S_OK gives "S_OK" and not the number behind it.
  const char* name;
  // A lower-case phrase without a full stop, because VtResultText appends it after a colon.
  const char* meaning;
};

// Puts the low 16 bits of a system error under 0x8007, the failure prefix of the Win32 facility:
// error 126 (0x7E) becomes 0x8007007E. The mask keeps a larger number from spilling into the
// facility bits. Unlike HRESULT_FROM_WIN32, zero does not become S_OK here but 0x80070000, so this
// is meant for real errors only.
constexpr HRESULT FromWin32(unsigned long error) { return VtHr(0x80070000ul | (error & 0xFFFFul)); }

// One row per code: its name and what it means, in words for the person reading
// a trace line or a command's message.
#define VT_CODE(x, meaning) {x, #x, meaning}
// The name is only turned into text and never evaluated, so the compiler does not check that it
// belongs to the number. Whoever adds a row must make sure that the two match.
#define VT_WIN32(number, name, meaning) {FromWin32(number), #name, meaning}
// Being constexpr, the table can be read by EveryCodeOnce during compilation, so each code in it
// must itself be a constant expression. The order of the rows does not affect a lookup, since no
// two rows share a code.
constexpr NamedCode kCodes[] = {
    VT_CODE(S_OK, "success"),
    VT_CODE(S_FALSE, "success, with nothing done"),
    // The component's own codes.
    VT_CODE(E_UNSUPPORTED_FUNCTION, "the plug-in or file-access library is not loaded or lacks the function"),
    VT_CODE(E_LOADLIB_FAIL, "a library could not be loaded or lacks a required function, or no plug-in was found"),
    VT_CODE(E_WIN32_ERR, "a system facility failed (for example a worker thread could not be started)"),
    VT_CODE(E_NOMORE_DEVICE, "no device at this position of the device list"),
    VT_CODE(E_DEVICE_NOT_SUPPORTED, "the recorder does not support this value or setting"),
    VT_CODE(E_FUNCTION_NOT_SUPPORTED, "the function is not available in the recorder's current configuration"),
    VT_CODE(E_BAD_ID, "the identifier or code does not match the one the recorder holds"),
    VT_CODE(E_MEMORY_ALLOCATE_ERROR, "memory for the plug-in's device list could not be obtained"),
    VT_CODE(E_BAD_STATUS, "the object or recorder is in a state that does not permit this (busy, or the mode)"),
    VT_CODE(E_ALREADY_EXIST, "the device is already in the device list"),
    // Standard codes.
    VT_CODE(E_INVALIDARG, "an argument is outside its range"),
    VT_CODE(E_POINTER, "a required pointer is null"),
    VT_CODE(E_NOINTERFACE, "the interface or function object is not available"),
    VT_CODE(E_FAIL, "unspecified failure"),
    VT_CODE(E_OUTOFMEMORY, "out of memory"),
    VT_CODE(E_HANDLE, "invalid handle, or (creating the component) the device plug-in folder could not be searched"),
    VT_CODE(E_NOTIMPL, "not implemented"),
    VT_CODE(E_UNEXPECTED, "unexpected failure"),
    VT_CODE(E_ACCESSDENIED, "access denied"),
    VT_CODE(E_ABORT, "the operation was aborted"),
    {VtHr(0x8000000Bul), "E_BOUNDS", "a value does not fit the room it has"},
    VT_CODE(CLASS_E_NOAGGREGATION, "the class cannot be created as part of an aggregate"),
    VT_CODE(CLASS_E_CLASSNOTAVAILABLE, "the module does not provide this class"),
    VT_CODE(REGDB_E_CLASSNOTREG, "the class is not registered"),
    VT_CODE(REGDB_E_READREGDB, "the class registration could not be read from the registry"),
    VT_CODE(REGDB_E_WRITEREGDB, "the class registration could not be written to the registry"),
    VT_CODE(REGDB_E_IIDNOTREG, "the interface is not registered"),
    VT_CODE(CO_E_NOTINITIALIZED, "COM is not initialised on this thread"),
    VT_CODE(CO_E_CLASSSTRING, "the program identifier is not registered"),
    VT_CODE(CO_E_DLLNOTFOUND, "the module registered for the class was not found"),
    VT_CODE(CO_E_ERRORINDLL, "the module registered for the class is not a valid library"),
    VT_CODE(RPC_E_CHANGED_MODE, "COM is already initialised on this thread in another threading model"),
    VT_CODE(DISP_E_UNKNOWNINTERFACE, "unknown interface identifier in an automation call"),
    VT_CODE(DISP_E_MEMBERNOTFOUND, "the object has no such member, or not for this kind of call"),
    VT_CODE(DISP_E_PARAMNOTFOUND, "an argument was not found"),
    VT_CODE(DISP_E_TYPEMISMATCH, "an argument has a type that cannot be converted"),
    VT_CODE(DISP_E_UNKNOWNNAME, "the object knows no member of that name"),
    VT_CODE(DISP_E_NONAMEDARGS, "the member takes no named arguments"),
    VT_CODE(DISP_E_BADVARTYPE, "an argument has an invalid variant type"),
    VT_CODE(DISP_E_EXCEPTION, "the member raised an exception"),
    VT_CODE(DISP_E_OVERFLOW, "a value does not fit the type it is converted to"),
    VT_CODE(DISP_E_BADINDEX, "an index is outside its range"),
    VT_CODE(DISP_E_UNKNOWNLCID, "unknown locale identifier"),
    VT_CODE(DISP_E_ARRAYISLOCKED, "the array is locked"),
    VT_CODE(DISP_E_BADPARAMCOUNT, "wrong number of arguments"),
    VT_CODE(DISP_E_PARAMNOTOPTIONAL, "a required argument is missing"),
    VT_CODE(DISP_E_BADCALLEE, "the member cannot be called this way"),
    VT_CODE(DISP_E_NOTACOLLECTION, "the object is not a collection"),
    VT_CODE(DISP_E_DIVBYZERO, "division by zero"),
    VT_CODE(TYPE_E_CANTLOADLIBRARY, "the type library could not be loaded"),
    VT_CODE(TYPE_E_LIBNOTREGISTERED, "the type library is not registered"),
    VT_CODE(TYPE_E_ELEMENTNOTFOUND, "the type library has no such element"),
    // System (Win32) errors as result codes, HRESULT_FROM_WIN32 (5, 6, 14 and 87 are
    // E_ACCESSDENIED, E_HANDLE, E_OUTOFMEMORY and E_INVALIDARG above).
    VT_WIN32(1, ERROR_INVALID_FUNCTION, "incorrect function"),
    VT_WIN32(2, ERROR_FILE_NOT_FOUND, "the file was not found"),
    VT_WIN32(3, ERROR_PATH_NOT_FOUND, "the path was not found"),
    VT_WIN32(4, ERROR_TOO_MANY_OPEN_FILES, "too many open files"),
    VT_WIN32(8, ERROR_NOT_ENOUGH_MEMORY, "not enough memory"),
    VT_WIN32(11, ERROR_BAD_FORMAT, "the file is not in the format expected"),
    VT_WIN32(13, ERROR_INVALID_DATA, "the data is invalid"),
    VT_WIN32(15, ERROR_INVALID_DRIVE, "the drive was not found"),
    VT_WIN32(17, ERROR_NOT_SAME_DEVICE, "the file cannot be moved to another disk"),
    VT_WIN32(18, ERROR_NO_MORE_FILES, "no more files"),
    VT_WIN32(19, ERROR_WRITE_PROTECT, "the medium is write protected"),
    VT_WIN32(21, ERROR_NOT_READY, "the device is not ready"),
    VT_WIN32(29, ERROR_WRITE_FAULT, "the system cannot write to the specified device"),
    VT_WIN32(30, ERROR_READ_FAULT, "the system cannot read from the specified device"),
    VT_WIN32(31, ERROR_GEN_FAILURE, "a device attached to the system is not functioning"),
    VT_WIN32(32, ERROR_SHARING_VIOLATION, "the file is in use by another process"),
    VT_WIN32(33, ERROR_LOCK_VIOLATION, "a part of the file is locked by another process"),
    VT_WIN32(38, ERROR_HANDLE_EOF, "the end of the file was reached"),
    VT_WIN32(39, ERROR_HANDLE_DISK_FULL, "the disk is full"),
    VT_WIN32(50, ERROR_NOT_SUPPORTED, "the request is not supported"),
    VT_WIN32(80, ERROR_FILE_EXISTS, "the file exists"),
    VT_WIN32(112, ERROR_DISK_FULL, "there is not enough space on the disk"),
    VT_WIN32(122, ERROR_INSUFFICIENT_BUFFER, "the data area passed is too small"),
    VT_WIN32(123, ERROR_INVALID_NAME, "the file, folder or volume name is not valid"),
    VT_WIN32(126, ERROR_MOD_NOT_FOUND, "the module (or a library it needs) was not found"),
    VT_WIN32(127, ERROR_PROC_NOT_FOUND, "the module lacks the procedure"),
    VT_WIN32(131, ERROR_NEGATIVE_SEEK, "a seek before the start of the file"),
    VT_WIN32(145, ERROR_DIR_NOT_EMPTY, "the folder is not empty"),
    VT_WIN32(183, ERROR_ALREADY_EXISTS, "the file or object already exists"),
    VT_WIN32(193, ERROR_BAD_EXE_FORMAT, "the file is not a valid library for this system"),
    VT_WIN32(206, ERROR_FILENAME_EXCED_RANGE, "the file name or path is too long"),
    VT_WIN32(234, ERROR_MORE_DATA, "more data is available than the buffer holds"),
    VT_WIN32(259, ERROR_NO_MORE_ITEMS, "no more items"),
    VT_WIN32(267, ERROR_DIRECTORY, "the folder name is not valid"),
    VT_WIN32(1009, ERROR_BADDB, "the registry database is corrupt"),
    VT_WIN32(1010, ERROR_BADKEY, "the registry key is not valid"),
    VT_WIN32(1011, ERROR_CANTOPEN, "the registry key could not be opened"),
    VT_WIN32(1012, ERROR_CANTREAD, "the registry key could not be read"),
    VT_WIN32(1013, ERROR_CANTWRITE, "the registry key could not be written"),
    VT_WIN32(1018, ERROR_KEY_DELETED, "the registry key was marked for deletion"),
    VT_WIN32(1113, ERROR_NO_UNICODE_TRANSLATION, "the text cannot be represented in the target character set"),
    VT_WIN32(1167, ERROR_DEVICE_NOT_CONNECTED, "the device is not connected"),
    VT_WIN32(1168, ERROR_NOT_FOUND, "the element was not found"),
    VT_WIN32(1223, ERROR_CANCELLED, "the operation was cancelled"),
    VT_WIN32(1460, ERROR_TIMEOUT, "the operation timed out"),
    VT_WIN32(1630, ERROR_UNSUPPORTED_TYPE, "the data is of a type that is not supported"),
    VT_WIN32(1813, ERROR_RESOURCE_TYPE_NOT_FOUND, "the module has no resource of that type"),
};
#undef VT_WIN32
#undef VT_CODE

// Find returns the first match, so a second row with the same code could never be reached. The
// check also catches one number written in two ways: VT_WIN32(5, ...) would give 0x80070005, which
// E_ACCESSDENIED already holds.
constexpr bool EveryCodeOnce() {
  // Each row is compared only with the rows after it, so every pair is tested once: three rows
  // give the pairs 0-1, 0-2 and 1-2. The quadratic cost falls on the compiler, not on the running
  // program.
  for (size_t i = 0; i < std::size(kCodes); ++i)
    for (size_t j = i + 1; j < std::size(kCodes); ++j)
      if (kCodes[i].code == kCodes[j].code) return false;
  return true;
}
// Evaluated during compilation, so a duplicate stops the build and costs nothing at run time.
static_assert(EveryCodeOnce(), "a result code is listed twice");

// Linear search shared by the three public functions. The result points into the table itself, or
// is null for a code without a row, so each caller has to test it.
const NamedCode* Find(HRESULT hr) {
  for (const NamedCode& c : kCodes)
    if (c.code == hr) return &c;
  return nullptr;
}

}  // namespace

// Null means that the code has no row, so a caller that prints the name directly must test it
// first; VtResultText needs no such test.
const char* VtResultName(HRESULT hr) {
  const NamedCode* c = Find(hr);
  return c ? c->name : nullptr;
}

const char* VtResultMeaning(HRESULT hr) {
  const NamedCode* c = Find(hr);
  return c ? c->meaning : nullptr;
}

// With a row, E_NOMORE_DEVICE gives "E_NOMORE_DEVICE (0x80050009): no device at this position of
// the device list". Without one, the text is built from the number: 0x80070007 gives "0x80070007:
// system error 7".
std::string VtResultText(HRESULT hr) {
  // "0x" and eight digits need 11 characters with the terminator.
  char value[16];
  // The cast to unsigned matches %X; a failure code is negative as an HRESULT.
  std::snprintf(value, sizeof(value), "0x%08X", static_cast<unsigned>(hr));
  if (const NamedCode* c = Find(hr)) return std::string(c->name) + " (" + value + "): " + c->meaning;
  // Unsigned, so that the masks and the shift below work on plain bits without sign extension.
  const auto code = static_cast<uint32_t>(hr);
  char why[80];
  // This test must come before the general failure test, because 0x8007xxxx also has the severity
  // bit set and would otherwise read as a code of facility 7. Other failures are split into the
  // low 16 bits and the 11 facility bits above them: 0x80050003 gives "failure code 3 of facility
  // 5". A success code shows its low 16 bits only.
  if ((code & 0xFFFF0000u) == 0x80070000u)
    std::snprintf(why, sizeof(why), "system error %u", static_cast<unsigned>(code & 0xFFFF));
  else if (code & 0x80000000u)
    std::snprintf(why, sizeof(why), "failure code %u of facility %u", static_cast<unsigned>(code & 0xFFFF),
                  static_cast<unsigned>((code >> 16) & 0x7FF));
  else
    std::snprintf(why, sizeof(why), "success code %u", static_cast<unsigned>(code));
  // The full hexadecimal value stays in front, so bits that the decoded words leave out are not
  // lost.
  return std::string(value) + ": " + why;
}
