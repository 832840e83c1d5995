// Windows only: the type library widl compiles from the IDL and the generated tables
// describe the same object model (names, DISPIDs, invoke kinds, vtable offsets,
// parameter directions and types, bases, coclass flags).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/holders.h"
#include "server/com/com_ptr.h"
#include "server/com/dispatch.h"
#include "server/interfaces/vtadsp.h"

namespace {

using vt::com::com_ptr;

// Turns "/b/x.tlb" into "Z:\b\x.tlb"; a path that does not start with a slash is only widened.
// Widening char by char is right for ASCII paths only.
std::wstring TypeLibraryPath() {
  std::string path = VT_TYPELIB_PATH;
  std::wstring wide(path.begin(), path.end());
  if (!wide.empty() && wide[0] == L'/') {
    // The build is a Unix path: under Wine it lives on drive Z:.
    for (wchar_t& c : wide)
      if (c == L'/') c = L'\\';
    wide = L"Z:" + wide;
  }
  return wide;
}

// Goes by the stored length and not by a terminator, so a null inside the string would be kept. A
// null BSTR gives an empty string.
std::string Narrow(BSTR b) {
  std::string out;
  for (UINT i = 0; b && i < SysStringLen(b); ++i) out += static_cast<char>(b[i]);
  return out;
}

// MEMBERID_NIL asks for the name of the type itself. A failed lookup gives "?", so the comparison
// in the caller fails with a visible value instead of stopping.
std::string NameOf(ITypeInfo* info, MEMBERID id) {
  vt::unique_bstr name;
  if (FAILED(info->GetDocumentation(id, name.put(), nullptr, nullptr, nullptr))) return "?";
  return Narrow(name.get());
}

class TypeLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // REGKIND_NONE loads the library without registering it, so the test leaves the registry
    // alone.
    HRESULT hr = LoadTypeLibEx(TypeLibraryPath().c_str(), REGKIND_NONE, library.put());
    // A skip in SetUp also keeps the test body from running, so the tests never use an empty
    // library pointer.
    if (FAILED(hr)) GTEST_SKIP() << "type library not found at " << VT_TYPELIB_PATH;
  }
  com_ptr<ITypeLib> library;
};

// The vtable part of a dual interface.
com_ptr<ITypeInfo> VtableInfo(ITypeLib* library, const IID& iid) {
  com_ptr<ITypeInfo> info, vtable;
  if (FAILED(library->GetTypeInfoOfGuid(iid, info.put()))) return {};
  HREFTYPE ref = 0;
  // For a dual interface the index -1 stands for its other half: from the dispinterface found by
  // IID it leads to the TKIND_INTERFACE description. Any failure returns an empty pointer, which
  // the caller checks.
  if (FAILED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref))) return {};
  if (FAILED(info->GetRefTypeInfo(ref, vtable.put()))) return {};
  return vtable;
}

void CheckParameter(const vt::com::dispatch_param& p, const ELEMDESC& e) {
  SCOPED_TRACE(p.name);
  const USHORT flags = e.paramdesc.wParamFlags;
  // The two sides use separate flag sets, so each bit is reduced to a bool before the comparison.
  EXPECT_EQ((flags & PARAMFLAG_FIN) != 0, (p.flags & vt::com::param_in) != 0);
  EXPECT_EQ((flags & PARAMFLAG_FOUT) != 0, (p.flags & vt::com::param_out) != 0);
  EXPECT_EQ((flags & PARAMFLAG_FRETVAL) != 0, (p.flags & vt::com::param_retval) != 0);
  int pointers = 0;
  const TYPEDESC* t = &e.tdesc;
  // Peels off and counts the pointer levels: a BSTR* is one VT_PTR around VT_BSTR, which gives
  // pointers = 1 and t->vt = VT_BSTR.
  while (t->vt == VT_PTR) {
    ++pointers;
    t = t->lptdesc;
  }
  const bool out = (p.flags & vt::com::param_out) != 0;
  switch (p.kind) {
    case vt::com::param_kind::value:
      if (t->vt == VT_USERDEFINED) break;  // a window, accelerator or icon handle
      EXPECT_EQ(t->vt, p.vt);
      // Direction and by-pointer passing add up: an [out] ULONG* needs 1 level, a plain [in] ULONG
      // 0, and a parameter with both flags 2.
      EXPECT_EQ(pointers, (out ? 1 : 0) + ((p.flags & vt::com::param_by_pointer) ? 1 : 0));
      break;
    case vt::com::param_kind::variant:
      EXPECT_EQ(t->vt, VT_VARIANT);
      // Unlike plain values, a variant has one level at most, even if it is both [out] and by
      // pointer.
      EXPECT_EQ(pointers, (out || (p.flags & vt::com::param_by_pointer)) ? 1 : 0);
      break;
    case vt::com::param_kind::object:
      // An interface declared by type appears as VT_USERDEFINED, while IUnknown and IDispatch may
      // have their own type codes.
      EXPECT_TRUE(t->vt == VT_USERDEFINED || t->vt == VT_UNKNOWN || t->vt == VT_DISPATCH) << t->vt;
      break;
    case vt::com::param_kind::iid:
      EXPECT_EQ(t->vt, VT_USERDEFINED);
      break;
    case vt::com::param_kind::iid_object:
      // The untyped void** result of a query, hence VT_VOID behind two pointers.
      EXPECT_EQ(t->vt, VT_VOID);
      EXPECT_EQ(pointers, 2);
      break;
    case vt::com::param_kind::unsupported:
      EXPECT_EQ(t->vt, VT_UI4);
      EXPECT_GE(pointers, 1);
      break;
  }
}

TEST_F(TypeLibrary, InterfacesMatchTheGeneratedTables) {
  // Counts the members that were really compared, so that an empty table or library cannot pass
  // unnoticed at the end.
  unsigned checked = 0;
  for (const vt::com::interface_entry& itf : vt::idl::vtadsp_interfaces) {
    SCOPED_TRACE(itf.name);
    com_ptr<ITypeInfo> info;
    ASSERT_EQ(library->GetTypeInfoOfGuid(*itf.iid, info.put()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    // Looked up by its IID, a dual interface is described by its dispatch half; the flags are read
    // here and the functions from the vtable half below.
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
    EXPECT_EQ((attr->wTypeFlags & TYPEFLAG_FHIDDEN) != 0, itf.hidden);
    info->ReleaseTypeAttr(attr);

    com_ptr<ITypeInfo> vtable = VtableInfo(library.get(), *itf.iid);
    ASSERT_TRUE(vtable);
    ASSERT_EQ(vtable->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
    EXPECT_EQ(attr->cFuncs, itf.method_count);
    // Copied because the attributes are no longer valid after ReleaseTypeAttr.
    const unsigned functions = attr->cFuncs;
    vtable->ReleaseTypeAttr(attr);

    // the base interface
    HREFTYPE ref = 0;
    com_ptr<ITypeInfo> base;
    // An interface has a single base, at index 0.
    ASSERT_EQ(vtable->GetRefTypeOfImplType(0, &ref), S_OK);
    ASSERT_EQ(vtable->GetRefTypeInfo(ref, base.put()), S_OK);
    EXPECT_EQ(NameOf(base.get(), MEMBERID_NIL), itf.base);

    const vt::com::dispatch_table& table = *itf.dispatch;
    for (unsigned i = 0; i < functions; ++i) {
      FUNCDESC* f = nullptr;
      ASSERT_EQ(vtable->GetFuncDesc(i, &f), S_OK);
      // The DISPID alone is not enough, since the get and put of a property share one. The
      // INVOKEKIND values equal the DISPATCH_ flags, so the kind can be passed as it is.
      const vt::com::dispatch_member* m = vt::com::find_member(table, f->memid, static_cast<WORD>(f->invkind));
      EXPECT_NE(m, nullptr) << "DISPID " << f->memid << " kind " << f->invkind;
      // A missing member is reported and the loop goes on, so one run lists all the differences.
      if (m) {
        SCOPED_TRACE(m->name);
        EXPECT_EQ(m->invoke_kind, f->invkind);
        EXPECT_EQ(NameOf(vtable.get(), f->memid), m->name);
        // oVft is an offset in bytes and the table holds a slot number. IDispatch fills slots 0 to
        // 6, so a first own method in slot 7 lies at 7 * 8 = 56 in a 64-bit build.
        EXPECT_EQ(static_cast<unsigned>(f->oVft), m->vtable_slot * sizeof(void*));
        // This must stop the test, because the loop below indexes both parameter arrays with the
        // same count.
        ASSERT_EQ(static_cast<unsigned>(f->cParams), m->param_count);
        for (unsigned p = 0; p < m->param_count; ++p) CheckParameter(m->params[p], f->lprgelemdescParam[p]);
        ++checked;
      }
      vtable->ReleaseFuncDesc(f);
    }
  }
  std::printf("%u functions compared\n", checked);
  EXPECT_GT(checked, 1000u);
}

TEST_F(TypeLibrary, CoclassesMatchTheGeneratedEntries) {
  TLIBATTR* lib = nullptr;
  ASSERT_EQ(library->GetLibAttr(&lib), S_OK);
  EXPECT_TRUE(IsEqualGUID(lib->guid, LIBID_vtadsp));
  EXPECT_EQ(lib->wMajorVerNum, vt::idl::vtadsp_library::major_version);
  EXPECT_EQ(lib->wMinorVerNum, vt::idl::vtadsp_library::minor_version);
  EXPECT_EQ(lib->lcid, vt::idl::vtadsp_library::lcid);
  library->ReleaseTLibAttr(lib);
  for (unsigned i = 0; i < vt::idl::vtadsp_coclass_count; ++i) {
    const vt::com::coclass_entry& c = vt::idl::vtadsp_coclasses[i];
    SCOPED_TRACE(c.name);
    com_ptr<ITypeInfo> info;
    ASSERT_EQ(library->GetTypeInfoOfGuid(*c.clsid, info.put()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    EXPECT_EQ((attr->wTypeFlags & TYPEFLAG_FAGGREGATABLE) != 0, c.aggregatable);
    EXPECT_EQ((attr->wTypeFlags & TYPEFLAG_FHIDDEN) != 0, c.hidden);
    const unsigned implemented = attr->cImplTypes;
    info->ReleaseTypeAttr(attr);
    bool found_default = false;
    for (unsigned k = 0; k < implemented; ++k) {
      INT flags = 0;
      HREFTYPE ref = 0;
      ASSERT_EQ(info->GetImplTypeFlags(k, &flags), S_OK);
      // A coclass can also mark a default source interface, the one it calls out on. Only the
      // default interface it implements itself is compared.
      if ((flags & IMPLTYPEFLAG_FDEFAULT) && !(flags & IMPLTYPEFLAG_FSOURCE)) {
        com_ptr<ITypeInfo> itf;
        ASSERT_EQ(info->GetRefTypeOfImplType(k, &ref), S_OK);
        ASSERT_EQ(info->GetRefTypeInfo(ref, itf.put()), S_OK);
        ASSERT_EQ(itf->GetTypeAttr(&attr), S_OK);
        EXPECT_TRUE(IsEqualGUID(attr->guid, *c.default_interface));
        itf->ReleaseTypeAttr(attr);
        found_default = true;
      }
    }
    // Without this check, a coclass with no default interface would pass with nothing compared.
    EXPECT_TRUE(found_default);
  }
}

}  // namespace
