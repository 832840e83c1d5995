// typelib_dump: prints a type library in a stable text form, one item per line.
//
//   typelib_dump FILE
//
// FILE is a .tlb file or a module carrying a TYPELIB resource (the first one is
// used; "module.dll\2" selects another). It is loaded with REGKIND_NONE so that
// dumping never registers anything. The output lists, in the library's order:
//
//   library NAME uuid={...} version=MAJOR.MINOR lcid=0x0409 syskind=win64 flags=...
//   interface NAME uuid={...} typekind=interface|dispinterface dual=yes|no flags=... base=NAME vtblsize=N funcs=N
//     func NAME dispid=0x... invkind=func|propget|propput|propputref offset=N funckind=... callconv=... flags=... returns=TYPE params=N optional=N
//       param INDEX NAME type=TYPE flags=in|out|retval|... [default=VALUE]
//     var NAME dispid=0x... type=TYPE flags=...            (dispinterface properties)
//   end interface NAME
//   coclass NAME uuid={...} flags=...
//     implements NAME flags=default|source|...
//   end coclass NAME
//   enum / record / union / alias / module blocks of the same shape
//   end library
//
// For a dual interface the vtable half is printed (typekind=interface, dual=yes):
// its functions carry both the DISPID and the vtable offset. The last line is
// always "end library"; any failure while walking the library is reported on
// standard error with its HRESULT and the exit code is non-zero.
#include "platform/holders.h"

#include <windows.h>
#include <oleauto.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Carries the message of a failed step up to wmain, which catches this type. The holders on the
// way release their COM objects and descriptors as the stack unwinds.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// width is a minimum: shorter values are padded with zeros and longer ones keep all their digits.
// hex(0x409, 4) gives "0x0409". The buffer has ample room for the widths of 4 and 8 used here.
std::string hex(unsigned long value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*lX", width, value);
  return text;
}

// Turns a failure HRESULT into an exception. Success codes other than S_OK, such as S_FALSE, pass,
// so a caller that cares about them must look at hr itself.
void check(HRESULT hr, const std::string& what) {
  if (FAILED(hr)) throw Failure(what + " failed with " + hex(static_cast<unsigned long>(hr), 8));
}

// Null and empty text both give an empty string, so a BSTR that was never filled can be passed in.
std::string utf8(const wchar_t* text) {
  if (!text || !*text) return {};
  // A length of -1 makes the size include the terminating zero, which is why one char is cut off
  // at the end: "abc" gives size 4 and a final length of 3.
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<size_t>(size) - 1);
  return out;
}

// Owns a BSTR for the length of a scope.
struct Bstr : vt::unique_bstr {
  std::string str() const { return utf8(get()); }
};

template <class T>
struct Com {
  // Public so that &x.p can be passed as an out parameter. Fill it only once: storing a second
  // pointer would lose the first without releasing it.
  T* p = nullptr;
  Com() = default;
  // Copying is barred because two holders of one reference would both release it.
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    // p is still null when the call meant to fill it failed and check threw.
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

std::string guid_text(const GUID& guid) {
  wchar_t text[40];
  // The braced text form has 38 characters, 39 with the terminator, so 40 are enough.
  StringFromGUID2(guid, text, 40);
  return utf8(text);
}

// Joins the names of the bits set in value; bits without a name are printed in hex.
struct FlagName {
  unsigned long bit;
  const char* name;
};
// value is a local copy from which each named bit is struck off, so what remains after the loop is
// exactly the bits the table does not know. With kParamFlags, 0xA gives "out|retval" and 0x102
// gives "out|0x0100"; zero gives "none".
template <size_t N>
std::string flags_text(unsigned long value, const FlagName (&names)[N]) {
  std::string out;
  for (const auto& flag : names) {
    if (value & flag.bit) {
      if (!out.empty()) out += '|';
      out += flag.name;
      value &= ~flag.bit;
    }
  }
  if (value) {
    if (!out.empty()) out += '|';
    out += hex(value, 4);
  }
  return out.empty() ? "none" : out;
}

// In these tables the order of the entries is the order of the names in the output, so moving an
// entry changes the dump's text. A bit left out of a table is not lost; it appears in hex.
constexpr FlagName kTypeFlags[] = {
    {TYPEFLAG_FAPPOBJECT, "appobject"},     {TYPEFLAG_FCANCREATE, "cancreate"},
    {TYPEFLAG_FLICENSED, "licensed"},       {TYPEFLAG_FPREDECLID, "predeclid"},
    {TYPEFLAG_FHIDDEN, "hidden"},           {TYPEFLAG_FCONTROL, "control"},
    {TYPEFLAG_FDUAL, "dual"},               {TYPEFLAG_FNONEXTENSIBLE, "nonextensible"},
    {TYPEFLAG_FOLEAUTOMATION, "oleautomation"}, {TYPEFLAG_FRESTRICTED, "restricted"},
    {TYPEFLAG_FAGGREGATABLE, "aggregatable"},   {TYPEFLAG_FREPLACEABLE, "replaceable"},
    {TYPEFLAG_FDISPATCHABLE, "dispatchable"},   {TYPEFLAG_FREVERSEBIND, "reversebind"},
    {TYPEFLAG_FPROXY, "proxy"},
};
constexpr FlagName kFuncFlags[] = {
    {FUNCFLAG_FRESTRICTED, "restricted"},   {FUNCFLAG_FSOURCE, "source"},
    {FUNCFLAG_FBINDABLE, "bindable"},       {FUNCFLAG_FREQUESTEDIT, "requestedit"},
    {FUNCFLAG_FDISPLAYBIND, "displaybind"}, {FUNCFLAG_FDEFAULTBIND, "defaultbind"},
    {FUNCFLAG_FHIDDEN, "hidden"},           {FUNCFLAG_FUSESGETLASTERROR, "usesgetlasterror"},
    {FUNCFLAG_FDEFAULTCOLLELEM, "defaultcollelem"}, {FUNCFLAG_FUIDEFAULT, "uidefault"},
    {FUNCFLAG_FNONBROWSABLE, "nonbrowsable"},       {FUNCFLAG_FREPLACEABLE, "replaceable"},
    {FUNCFLAG_FIMMEDIATEBIND, "immediatebind"},
};
constexpr FlagName kVarFlags[] = {
    {VARFLAG_FREADONLY, "readonly"},        {VARFLAG_FSOURCE, "source"},
    {VARFLAG_FBINDABLE, "bindable"},        {VARFLAG_FREQUESTEDIT, "requestedit"},
    {VARFLAG_FDISPLAYBIND, "displaybind"},  {VARFLAG_FDEFAULTBIND, "defaultbind"},
    {VARFLAG_FHIDDEN, "hidden"},            {VARFLAG_FRESTRICTED, "restricted"},
    {VARFLAG_FDEFAULTCOLLELEM, "defaultcollelem"}, {VARFLAG_FUIDEFAULT, "uidefault"},
    {VARFLAG_FNONBROWSABLE, "nonbrowsable"},       {VARFLAG_FREPLACEABLE, "replaceable"},
    {VARFLAG_FIMMEDIATEBIND, "immediatebind"},
};
// "hasdefault" is printed here as a flag; the same bit also makes dump_funcs add the value itself.
constexpr FlagName kParamFlags[] = {
    {PARAMFLAG_FIN, "in"},           {PARAMFLAG_FOUT, "out"},
    {PARAMFLAG_FLCID, "lcid"},       {PARAMFLAG_FRETVAL, "retval"},
    {PARAMFLAG_FOPT, "optional"},    {PARAMFLAG_FHASDEFAULT, "hasdefault"},
    {PARAMFLAG_FHASCUSTDATA, "hascustdata"},
};
constexpr FlagName kImplFlags[] = {
    {IMPLTYPEFLAG_FDEFAULT, "default"},       {IMPLTYPEFLAG_FSOURCE, "source"},
    {IMPLTYPEFLAG_FRESTRICTED, "restricted"}, {IMPLTYPEFLAG_FDEFAULTVTABLE, "defaultvtable"},
};
constexpr FlagName kLibFlags[] = {
    {LIBFLAG_FRESTRICTED, "restricted"}, {LIBFLAG_FCONTROL, "control"},
    {LIBFLAG_FHIDDEN, "hidden"},         {LIBFLAG_FHASDISKIMAGE, "hasdiskimage"},
};

// There is no default label, so compilers that check enum switches can point out a missing
// enumerator; a value outside the enum read from a library falls through to "unknown".
const char* invkind_text(INVOKEKIND kind) {
  switch (kind) {
    case INVOKE_FUNC: return "func";
    case INVOKE_PROPERTYGET: return "propget";
    case INVOKE_PROPERTYPUT: return "propput";
    case INVOKE_PROPERTYPUTREF: return "propputref";
  }
  return "unknown";
}

const char* funckind_text(FUNCKIND kind) {
  switch (kind) {
    case FUNC_VIRTUAL: return "virtual";
    case FUNC_PUREVIRTUAL: return "purevirtual";
    case FUNC_NONVIRTUAL: return "nonvirtual";
    case FUNC_STATIC: return "static";
    case FUNC_DISPATCH: return "dispatch";
  }
  return "unknown";
}

// CC_MSCPASCAL has the same value as CC_PASCAL, so it cannot have a case of its own and prints as
// "pascal".
const char* callconv_text(CALLCONV conv) {
  switch (conv) {
    case CC_FASTCALL: return "fastcall";
    case CC_CDECL: return "cdecl";
    case CC_PASCAL: return "pascal";
    case CC_MACPASCAL: return "macpascal";
    case CC_STDCALL: return "stdcall";
    case CC_FPFASTCALL: return "fpfastcall";
    case CC_SYSCALL: return "syscall";
    case CC_MPWCDECL: return "mpwcdecl";
    case CC_MPWPASCAL: return "mpwpascal";
    default: return "unknown";
  }
}

// Used for the opening and the closing line of a block, so the two stay in step.
const char* typekind_text(TYPEKIND kind) {
  switch (kind) {
    case TKIND_ENUM: return "enum";
    case TKIND_RECORD: return "record";
    case TKIND_MODULE: return "module";
    case TKIND_INTERFACE: return "interface";
    case TKIND_DISPATCH: return "dispinterface";
    case TKIND_COCLASS: return "coclass";
    case TKIND_ALIAS: return "alias";
    case TKIND_UNION: return "union";
    default: return "unknown";
  }
}

// The names IDL uses for the base VARTYPEs.
const char* vartype_name(VARTYPE vt) {
  // The result is null for a type without a name here, and callers must fall back to the number.
  // VT_DISPATCH and VT_UNKNOWN carry the star themselves because they already denote a pointer:
  // VT_PTR to VT_DISPATCH becomes "IDispatch**".
  switch (vt) {
    case VT_EMPTY: return "EMPTY";
    case VT_NULL: return "NULL";
    case VT_I2: return "short";
    case VT_I4: return "long";
    case VT_R4: return "float";
    case VT_R8: return "double";
    case VT_CY: return "CURRENCY";
    case VT_DATE: return "DATE";
    case VT_BSTR: return "BSTR";
    case VT_DISPATCH: return "IDispatch*";
    case VT_ERROR: return "SCODE";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_VARIANT: return "VARIANT";
    case VT_UNKNOWN: return "IUnknown*";
    case VT_DECIMAL: return "DECIMAL";
    case VT_I1: return "char";
    case VT_UI1: return "unsigned char";
    case VT_UI2: return "unsigned short";
    case VT_UI4: return "unsigned long";
    case VT_I8: return "int64";
    case VT_UI8: return "uint64";
    case VT_INT: return "int";
    case VT_UINT: return "unsigned int";
    case VT_VOID: return "void";
    case VT_HRESULT: return "HRESULT";
    case VT_LPSTR: return "LPSTR";
    case VT_LPWSTR: return "LPWSTR";
    case VT_INT_PTR: return "INT_PTR";
    case VT_UINT_PTR: return "UINT_PTR";
    case VT_FILETIME: return "FILETIME";
    case VT_BLOB: return "BLOB";
    case VT_CLSID: return "CLSID";
    default: return nullptr;
  }
}

// Builds the name from the outside in by recursion: VT_PTR to VT_PTR to VT_I4 gives "long**".
// owner must be the type info that desc came from, because a reference handle has a meaning only
// there.
std::string type_name(ITypeInfo* owner, const TYPEDESC& desc) {
  switch (desc.vt) {
    case VT_PTR: return type_name(owner, *desc.lptdesc) + "*";
    case VT_SAFEARRAY: return "SAFEARRAY(" + type_name(owner, *desc.lptdesc) + ")";
    // Each dimension adds its element count, so a short array with bounds of 2 and 3 elements
    // gives "short[2][3]". Lower bounds are not shown.
    case VT_CARRAY: {
      std::string out = type_name(owner, desc.lpadesc->tdescElem);
      for (USHORT i = 0; i < desc.lpadesc->cDims; ++i)
        out += "[" + std::to_string(desc.lpadesc->rgbounds[i].cElements) + "]";
      return out;
    }
    // Only the name of the referenced type is taken; its contents are printed when dump_library
    // reaches it, if it belongs to the same library.
    case VT_USERDEFINED: {
      Com<ITypeInfo> ref;
      check(owner->GetRefTypeInfo(desc.hreftype, &ref.p), "GetRefTypeInfo");
      Bstr name;
      check(ref->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr),
            "GetDocumentation of a referenced type");
      return name.str();
    }
    default: {
      const char* base = vartype_name(desc.vt);
      // A type without a name is printed by number, so VT_RECORD comes out as "VT_36" and the dump
      // goes on.
      return base ? base : "VT_" + std::to_string(desc.vt);
    }
  }
}

// Gives TYPE:VALUE, for example "long:5" for a VT_I4 of 5. An empty variant is answered first,
// since converting it would only give an empty string.
std::string variant_text(const VARIANT& value) {
  if (V_VT(&value) == VT_EMPTY) return "EMPTY";
  vt::unique_variant text;
  // A bitwise copy that is not cleared here: a string it points to still belongs to the descriptor
  // the value came from.
  VARIANT copy = value;
  // The fixed US English locale, with the user's own overrides switched off, keeps numbers and
  // dates in the same form on every machine.
  check(VariantChangeTypeEx(&text, &copy, MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT),
                            VARIANT_NOUSEROVERRIDE, VT_BSTR),
        "VariantChangeTypeEx of a default value");
  std::string out = utf8(V_BSTR(&text));
  const char* base = vartype_name(V_VT(&value));
  return std::string(base ? base : "VT_" + std::to_string(V_VT(&value))) + ":" + out;
}

class TypeAttr {
 public:
  // If GetTypeAttr fails, the constructor throws and the destructor does not run, so nothing is
  // released that was never obtained.
  explicit TypeAttr(ITypeInfo* info) : info_(info) { check(info->GetTypeAttr(&attr_), "GetTypeAttr"); }
  TypeAttr(const TypeAttr&) = delete;
  TypeAttr& operator=(const TypeAttr&) = delete;
  ~TypeAttr() { info_->ReleaseTypeAttr(attr_); }
  const TYPEATTR* operator->() const { return attr_; }
  const TYPEATTR& operator*() const { return *attr_; }

 private:
  // Borrowed without AddRef: the type info must outlive this object, because the destructor calls
  // it.
  ITypeInfo* info_;
  TYPEATTR* attr_ = nullptr;
};

// With MEMBERID_NIL this is the name of the type itself, with a member's id the name of that
// member.
std::string doc_name(ITypeInfo* info, MEMBERID id) {
  Bstr name;
  check(info->GetDocumentation(id, name.put(), nullptr, nullptr, nullptr), "GetDocumentation");
  return name.str();
}

// attr must belong to info, because its cFuncs bounds the indexes asked of info.
void dump_funcs(ITypeInfo* info, const TYPEATTR& attr) {
  for (UINT index = 0; index < attr.cFuncs; ++index) {
    FUNCDESC* func = nullptr;
    check(info->GetFuncDesc(index, &func), "GetFuncDesc");
    // A local guard that gives the descriptor back at the end of each pass, also when a check or a
    // type lookup further down throws.
    struct Release {
      ITypeInfo* info;
      FUNCDESC* func;
      ~Release() { info->ReleaseFuncDesc(func); }
    } release{info, func};

    // Slot 0 receives the function's name and the following slots those of the parameters, hence
    // one more than cParams. GetNames may fill fewer: the value parameter of a property put has no
    // name.
    std::vector<BSTR> names(static_cast<size_t>(func->cParams) + 1, nullptr);
    UINT count = 0;
    check(info->GetNames(func->memid, names.data(), static_cast<UINT>(names.size()), &count), "GetNames");
    std::vector<std::string> texts;
    // The caller owns each returned BSTR; the temporary holder frees it once its text has been
    // copied.
    for (UINT i = 0; i < count; ++i) texts.push_back(utf8(vt::unique_bstr(names[i]).get()));

    // The DISPID is printed as eight hex digits of its unsigned form, so a negative one such as -4
    // appears as 0xFFFFFFFC.
    std::printf("  func %s dispid=%s invkind=%s offset=%d funckind=%s callconv=%s flags=%s returns=%s params=%d optional=%d\n",
                texts.empty() ? "?" : texts[0].c_str(), hex(static_cast<unsigned long>(func->memid), 8).c_str(),
                invkind_text(func->invkind), func->oVft, funckind_text(func->funckind),
                callconv_text(func->callconv), flags_text(func->wFuncFlags, kFuncFlags).c_str(),
                type_name(info, func->elemdescFunc.tdesc).c_str(), func->cParams, func->cParamsOpt);
    for (SHORT p = 0; p < func->cParams; ++p) {
      const ELEMDESC& elem = func->lprgelemdescParam[p];
      // Shifted by one because index 0 is the function. For a property put with one parameter
      // texts has size 1, so parameter 0 looks for index 1 and is printed as "?".
      const size_t name_index = static_cast<size_t>(p) + 1;
      std::string line = "    param " + std::to_string(p) + " " +
                         (name_index < texts.size() && !texts[name_index].empty() ? texts[name_index] : "?") +
                         " type=" + type_name(info, elem.tdesc) +
                         " flags=" + flags_text(elem.paramdesc.wParamFlags, kParamFlags);
      // pparamdescex is meaningful only when the flag says there is a default, so the flag is
      // tested before the pointer.
      if ((elem.paramdesc.wParamFlags & PARAMFLAG_FHASDEFAULT) && elem.paramdesc.pparamdescex)
        line += " default=" + variant_text(elem.paramdesc.pparamdescex->varDefaultValue);
      std::printf("%s\n", line.c_str());
    }
  }
}

// The kind of the enclosing type decides the form of the line: constants for an enum, offsets for
// a record or union, and DISPIDs for the rest.
void dump_vars(ITypeInfo* info, const TYPEATTR& attr) {
  for (UINT index = 0; index < attr.cVars; ++index) {
    VARDESC* var = nullptr;
    check(info->GetVarDesc(index, &var), "GetVarDesc");
    // The same guard as for functions: the descriptor is returned even if a later lookup throws.
    struct Release {
      ITypeInfo* info;
      VARDESC* var;
      ~Release() { info->ReleaseVarDesc(var); }
    } release{info, var};
    const std::string name = doc_name(info, var->memid);
    if (attr.typekind == TKIND_ENUM) {
      // lpvarValue shares a union with oInst, so varkind has to be checked before it is read. The
      // temporary string lives until printf has returned, which keeps its c_str() valid.
      std::printf("  const %s = %s\n", name.c_str(),
                  var->varkind == VAR_CONST && var->lpvarValue ? variant_text(*var->lpvarValue).c_str() : "?");
    } else if (attr.typekind == TKIND_RECORD || attr.typekind == TKIND_UNION) {
      // oInst is read only for a per-instance member, for the same reason; other kinds print 0.
      std::printf("  field %s type=%s offset=%lu\n", name.c_str(), type_name(info, var->elemdescVar.tdesc).c_str(),
                  var->varkind == VAR_PERINSTANCE ? var->oInst : 0UL);
    } else {
      std::printf("  var %s dispid=%s type=%s flags=%s\n", name.c_str(),
                  hex(static_cast<unsigned long>(var->memid), 8).c_str(),
                  type_name(info, var->elemdescVar.tdesc).c_str(), flags_text(var->wVarFlags, kVarFlags).c_str());
    }
  }
}

// Goes from the index to a reference handle, then to the type info, then to its name. index must
// be below the cImplTypes of info.
std::string impl_name(ITypeInfo* info, UINT index) {
  HREFTYPE ref = 0;
  check(info->GetRefTypeOfImplType(index, &ref), "GetRefTypeOfImplType");
  Com<ITypeInfo> base;
  check(info->GetRefTypeInfo(ref, &base.p), "GetRefTypeInfo of an implemented type");
  return doc_name(base.p, MEMBERID_NIL);
}

// An interface block. info is the vtable half for dual interfaces.
void dump_interface(ITypeInfo* info, const std::string& name, bool dual) {
  // Read again here rather than passed in: for a dual interface info is the vtable half, whose
  // attributes differ from those the caller holds.
  TypeAttr attr(info);
  std::string base = "none";
  // An interface without a base, as IUnknown is, has no entry 0 to ask for and keeps "none".
  if (attr->cImplTypes > 0) base = impl_name(info, 0);
  std::printf("interface %s uuid=%s typekind=%s dual=%s flags=%s base=%s vtblsize=%u funcs=%u\n", name.c_str(),
              guid_text(attr->guid).c_str(), typekind_text(attr->typekind), dual ? "yes" : "no",
              flags_text(attr->wTypeFlags, kTypeFlags).c_str(), base.c_str(), attr->cbSizeVft, attr->cFuncs);
  dump_funcs(info, *attr);
  dump_vars(info, *attr);
  std::printf("end interface %s\n", name.c_str());
}

// Prints one type as a block, or as a single line for an alias. Kinds are handled one by one, and
// one without a case ends the dump.
void dump_typeinfo(ITypeInfo* info) {
  const std::string name = doc_name(info, MEMBERID_NIL);
  TypeAttr attr(info);
  switch (attr->typekind) {
    case TKIND_INTERFACE:
      dump_interface(info, name, (attr->wTypeFlags & TYPEFLAG_FDUAL) != 0);
      return;
    case TKIND_DISPATCH: {
      if (attr->wTypeFlags & TYPEFLAG_FDUAL) {
        HREFTYPE ref = 0;
        // On a dual interface the index -1 asks for the other half, here the vtable interface
        // behind the dispinterface. It is cast because the parameter is unsigned.
        check(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), "GetRefTypeOfImplType(-1) of a dual interface");
        Com<ITypeInfo> vtable;
        check(info->GetRefTypeInfo(ref, &vtable.p), "GetRefTypeInfo of a dual interface's vtable half");
        dump_interface(vtable.p, name, true);
      } else {
        // A pure dispinterface has no vtable half, so its own description is printed.
        dump_interface(info, name, false);
      }
      return;
    }
    case TKIND_COCLASS: {
      std::printf("coclass %s uuid=%s flags=%s\n", name.c_str(), guid_text(attr->guid).c_str(),
                  flags_text(attr->wTypeFlags, kTypeFlags).c_str());
      // impl_name and GetImplTypeFlags take the same index, so the name and the flags on a line
      // belong to the same interface.
      for (UINT i = 0; i < attr->cImplTypes; ++i) {
        INT flags = 0;
        check(info->GetImplTypeFlags(i, &flags), "GetImplTypeFlags");
        std::printf("  implements %s flags=%s\n", impl_name(info, i).c_str(),
                    flags_text(static_cast<unsigned long>(flags), kImplFlags).c_str());
      }
      std::printf("end coclass %s\n", name.c_str());
      return;
    }
    // An alias is complete in one line and has no closing line.
    case TKIND_ALIAS:
      std::printf("alias %s = %s\n", name.c_str(), type_name(info, attr->tdescAlias).c_str());
      return;
    // These four share one form. Both dump functions are called for each, and the one whose count
    // is zero prints nothing.
    case TKIND_ENUM:
    case TKIND_RECORD:
    case TKIND_UNION:
    case TKIND_MODULE:
      std::printf("%s %s uuid=%s flags=%s size=%lu\n", typekind_text(attr->typekind), name.c_str(),
                  guid_text(attr->guid).c_str(), flags_text(attr->wTypeFlags, kTypeFlags).c_str(),
                  static_cast<unsigned long>(attr->cbSizeInstance));
      dump_funcs(info, *attr);
      dump_vars(info, *attr);
      std::printf("end %s %s\n", typekind_text(attr->typekind), name.c_str());
      return;
    default:
      // Stopping here, instead of leaving the type out, keeps an incomplete dump from ending like
      // a complete one.
      throw Failure("type " + name + " has an unknown kind " + std::to_string(attr->typekind));
  }
}

const char* syskind_text(SYSKIND kind) {
  switch (kind) {
    case SYS_WIN16: return "win16";
    case SYS_WIN32: return "win32";
    case SYS_MAC: return "mac";
    case SYS_WIN64: return "win64";
  }
  return "unknown";
}

// Prints the header line and then every type in index order, which is what keeps two dumps of the
// same library comparable.
void dump_library(ITypeLib* lib) {
  TLIBATTR* attr = nullptr;
  check(lib->GetLibAttr(&attr), "GetLibAttr");
  Bstr name;
  // The index -1 stands for the library itself. hr is only kept here and checked after
  // ReleaseTLibAttr, because attr has no guard and an exception thrown now would leave it
  // unreleased.
  HRESULT hr = lib->GetDocumentation(-1, name.put(), nullptr, nullptr, nullptr);
  std::printf("library %s uuid=%s version=%u.%u lcid=%s syskind=%s flags=%s\n", name.str().c_str(),
              guid_text(attr->guid).c_str(), attr->wMajorVerNum, attr->wMinorVerNum,
              hex(attr->lcid, 4).c_str(), syskind_text(attr->syskind),
              flags_text(attr->wLibFlags, kLibFlags).c_str());
  lib->ReleaseTLibAttr(attr);
  check(hr, "GetDocumentation of the library");

  const UINT count = lib->GetTypeInfoCount();
  for (UINT i = 0; i < count; ++i) {
    // Declared inside the loop so that each type info is released before the next one is fetched.
    Com<ITypeInfo> info;
    check(lib->GetTypeInfo(i, &info.p), "GetTypeInfo " + std::to_string(i));
    dump_typeinfo(info.p);
  }
  // Reached only when no step threw, so a dump without this line was cut short.
  std::printf("end library\n");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Plain LF line ends, so the dump is the same text on every host.
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc != 2) {
    std::fprintf(stderr, "usage: typelib_dump FILE\n");
    return 2;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    std::fprintf(stderr, "typelib_dump: CoInitializeEx failed\n");
    return 1;
  }
  int result = 0;
  try {
    // Lives inside the try block so that the library is released before CoUninitialize, on success
    // as well as when an exception leaves the block.
    Com<ITypeLib> lib;
    check(LoadTypeLibEx(argv[1], REGKIND_NONE, &lib.p), "LoadTypeLibEx(" + utf8(argv[1]) + ")");
    dump_library(lib.p);
  } catch (const Failure& failure) {
    // Writes out the buffered part of the dump first, so the error message follows it when both
    // streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "typelib_dump: %s\n", failure.what());
    result = 1;
  }
  CoUninitialize();
  return result;
}
