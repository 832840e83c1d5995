// Late binding over the generated tables: IDispatch::Invoke and GetIDsOfNames of a
// class built on vt::com::object, driven by tables of cases.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/holders.h"
#include "tests/server_dispatch/test_objects.h"

namespace vt_test {
namespace {

using vt::com::com_ptr;

// Zeroes the whole VARIANT, not just the tag, so the payload starts as 0 or a null pointer. The
// builders below then fill in one union member; Var(VT_BSTR) on its own is a null string.
VARIANT Var(VARTYPE vt) {
  VARIANT v;
  std::memset(&v, 0, sizeof v);
  v.vt = vt;
  return v;
}
VARIANT VUi4(ULONG x) {
  VARIANT v = Var(VT_UI4);
  v.ulVal = x;
  return v;
}
VARIANT VI4(LONG x) {
  VARIANT v = Var(VT_I4);
  v.lVal = x;
  return v;
}
VARIANT VI2(SHORT x) {
  VARIANT v = Var(VT_I2);
  v.iVal = x;
  return v;
}
VARIANT VR8(double x) {
  VARIANT v = Var(VT_R8);
  v.dblVal = x;
  return v;
}
// The returned VARIANT owns the new string. Somebody has to take it over: the args of a Call,
// which its destructor clears, or a unique_variant through attach.
VARIANT VStr(const std::string& s) {
  VARIANT v = Var(VT_BSTR);
  v.bstrVal = Bstr(s);
  return v;
}
// The VARIANT only points at p and owns nothing, so the target must outlive the Invoke. That is
// why the targets are fields of Call. A null p is allowed and builds the null reference cases.
VARIANT VRef(VARTYPE vt, void* p) {
  VARIANT v = Var(static_cast<VARTYPE>(VT_BYREF | vt));
  v.byref = p;
  return v;
}
// Takes a reference of its own, which is given back when the VARIANT is cleared. The caller's
// pointer stays the caller's, and null passes through without an AddRef.
VARIANT VDisp(IDispatch* d) {
  VARIANT v = Var(VT_DISPATCH);
  v.pdispVal = d;
  if (d) d->AddRef();
  return v;
}
VARIANT VUnk(IUnknown* u) {
  VARIANT v = Var(VT_UNKNOWN);
  v.punkVal = u;
  if (u) u->AddRef();
  return v;
}

// One Invoke: arguments in declared order (the runner reverses them), storage the
// by-reference arguments point into, and what came back.
struct Call {
  std::vector<VARIANT> args;
  // Passes named_id as the single named argument. It names rgvarg[0], which after the reversal is
  // the last entry of args: the new value of a property put, behind any index.
  bool named_put = false;
  DISPID named_id = DISPID_PROPERTYPUT;
  bool null_params = false;
  bool null_result = false;
  bool with_excep = false;  // an EXCEPINFO filled with junk, which Invoke clears
  EXCEPINFO excep;
  // storage for VT_BYREF arguments
  ULONG ul = 0;
  vt::unique_bstr bstr;
  vt::unique_variant var[3];
  ULONGLONG ull = 0;
  // Raw because an [out] VT_UNKNOWN reference writes straight into it. The reference received this
  // way belongs to the Call, whose destructor releases it.
  IUnknown* unk = nullptr;
  // Keeps the peer alive after setup returns, so that check can still compare its address.
  com_ptr<CPeer> peer;

  vt::unique_variant result;
  // A start value that is no argument index. The runner finds it unchanged when Invoke did not
  // write to puArgErr.
  UINT arg_err = 12345;

  // Clearing a VT_BYREF VARIANT frees nothing it points to, so var and bstr are still freed once,
  // by their own destructors, after this body has run. Only args is cleared here; the runner's
  // reversed copies share the same strings and references and must not be cleared as well.
  ~Call() {
    for (VARIANT& v : args) vt::unique_variant owned(v);  // the arguments own their values
    if (unk) unk->Release();
  }
};

// One row of the table. The runner calls setup on a fresh Call and a fresh object, makes one
// Invoke with id and flags, compares the code and the argument index, then calls check while both
// are still alive.
struct InvokeCase {
  const char* name;
  DISPID id;
  WORD flags;
  std::function<void(Call&, CTest&)> setup;
  HRESULT expected;
  // Counts in rgvarg order, that is from the last declared argument. For a method of six arguments
  // a mismatch in the first one gives 5, as in "byte out of range".
  int arg_err;  // expected *puArgErr, -1: untouched
  std::function<void(Call&, CTest&)> check;
};

// Both flags at once, the way script engines call when their syntax cannot tell a property get
// from a method call.
constexpr WORD kGet = DISPATCH_PROPERTYGET | DISPATCH_METHOD;
constexpr WORD kPut = DISPATCH_PROPERTYPUT;
constexpr WORD kMethod = DISPATCH_METHOD;

void NoSetup(Call&, CTest&) {}
void NoCheck(Call&, CTest&) {}
// Used for failing members too: a value the member had written before it failed or threw must not
// reach the caller.
void ResultEmpty(Call& c, CTest&) { EXPECT_EQ(c.result.vt, VT_EMPTY); }

// The table is a local static, built on the first call, so it is ready whenever the test
// registration asks for it. The lambdas capture nothing; whatever a case needs to keep goes into
// its Call or its CTest.
const std::vector<InvokeCase>& Cases() {
  static const std::vector<InvokeCase> cases = {
      // ---- the codes of the dispatch rules
      {"unknown DISPID", 999, kMethod, NoSetup, DISP_E_MEMBERNOTFOUND, -1, NoCheck},
      {"put on a property without a put", 1, kPut, [](Call& c, CTest&) { c.args = {VUi4(1)}; c.named_put = true; },
       DISP_E_MEMBERNOTFOUND, -1, NoCheck},
      {"putref on a property with only a put", 10, DISPATCH_PROPERTYPUTREF,
       [](Call& c, CTest&) { c.args = {VUi4(1)}; c.named_put = true; }, DISP_E_MEMBERNOTFOUND, -1, NoCheck},
      {"null DISPPARAMS", 10, kGet, [](Call& c, CTest&) { c.null_params = true; }, DISP_E_BADVARTYPE, -1, NoCheck},
      {"named argument on a method", 12, kMethod,
       [](Call& c, CTest&) { c.args = {VUi4(1), VI2(2)}; c.named_put = true; c.named_id = 0; },
       DISP_E_NONAMEDARGS, -1, [](Call&, CTest& t) { EXPECT_EQ(t.calls, 0); }},
      {"property put named other than DISPID_PROPERTYPUT", 10, kPut,
       [](Call& c, CTest&) { c.args = {VUi4(1)}; c.named_put = true; c.named_id = 0; }, DISP_E_NONAMEDARGS, -1,
       NoCheck},
      {"too few arguments", 12, kMethod, [](Call& c, CTest&) { c.args = {VUi4(1)}; }, DISP_E_BADPARAMCOUNT, -1,
       NoCheck},
      {"too many arguments", 12, kMethod, [](Call& c, CTest&) { c.args = {VUi4(1), VI2(2), VI2(3)}; },
       DISP_E_BADPARAMCOUNT, -1, NoCheck},
      {"arguments for a property get", 1, kGet, [](Call& c, CTest&) { c.args = {VUi4(1)}; }, DISP_E_BADPARAMCOUNT,
       -1, NoCheck},
      {"text that is no number", 10, kPut, [](Call& c, CTest&) { c.args = {VStr("abc")}; c.named_put = true; },
       DISP_E_TYPEMISMATCH, 0, [](Call&, CTest& t) { EXPECT_EQ(t.calls, 0); }},
      {"negative VT_I2 to an unsigned parameter", 10, kPut,
       [](Call& c, CTest&) { c.args = {VI2(-1)}; c.named_put = true; }, DISP_E_TYPEMISMATCH, 0, NoCheck},
      // rgvarg holds the arguments last first: the second of two is rgvarg[0]
      {"mismatch in the second argument", 12, kMethod, [](Call& c, CTest&) { c.args = {VUi4(1), VStr("x")}; },
       DISP_E_TYPEMISMATCH, 0, NoCheck},
      {"mismatch in the first argument", 12, kMethod, [](Call& c, CTest&) { c.args = {VStr("x"), VI2(1)}; },
       DISP_E_TYPEMISMATCH, 1, NoCheck},
      {"the member's failure is Invoke's result", 18, kMethod,
       [](Call& c, CTest&) { c.args = {VI4(static_cast<LONG>(E_ACCESSDENIED)), VRef(VT_VARIANT, &c.var[0])}; },
       E_ACCESSDENIED, -1, [](Call& c, CTest&) { EXPECT_EQ(c.var[0].vt, VT_EMPTY); }},
      {"the member's S_FALSE is Invoke's result", 18, kMethod,
       [](Call& c, CTest&) { c.args = {VI4(S_FALSE), VRef(VT_VARIANT, &c.var[0])}; }, S_FALSE, -1,
       [](Call& c, CTest&) {
         // S_FALSE is a success code, so the [out] value is delivered. With E_ACCESSDENIED in the
         // row above, the same variable stays VT_EMPTY.
         EXPECT_EQ(c.var[0].vt, VT_UI4);
         EXPECT_EQ(c.var[0].ulVal, 5u);
       }},

      // ---- properties
      {"inherited property by DISPID", 1, kGet, NoSetup, S_OK, -1,
       [](Call& c, CTest&) {
         EXPECT_EQ(c.result.vt, VT_UI4);
         EXPECT_EQ(c.result.ulVal, 7u);
       }},
      {"property put through DISPID_PROPERTYPUT", 10, kPut,
       [](Call& c, CTest&) { c.args = {VUi4(77)}; c.named_put = true; }, S_OK, -1,
       [](Call& c, CTest& t) {
         // A put has no retval. The result VARIANT was passed in all the same and has to come back
         // as VT_EMPTY.
         EXPECT_EQ(t.level, 77u);
         EXPECT_EQ(c.result.vt, VT_EMPTY);
       }},
      {"property put without the named argument", 10, kPut, [](Call& c, CTest&) { c.args = {VUi4(3)}; }, S_OK, -1,
       [](Call&, CTest& t) { EXPECT_EQ(t.level, 3u); }},
      {"BSTR \"42\" to an unsigned 32-bit parameter", 10, kPut,
       [](Call& c, CTest&) { c.args = {VStr("42")}; c.named_put = true; }, S_OK, -1,
       [](Call&, CTest& t) { EXPECT_EQ(t.level, 42u); }},
      {"VT_I2 to an unsigned 32-bit parameter", 10, kPut,
       [](Call& c, CTest&) { c.args = {VI2(9)}; c.named_put = true; }, S_OK, -1,
       [](Call&, CTest& t) { EXPECT_EQ(t.level, 9u); }},
      {"value of a script variable (VT_BYREF|VT_VARIANT)", 10, kPut,
       [](Call& c, CTest&) {
         // The string belongs to var[0] and the argument merely points at it, so it is freed once.
         // Invoke has to follow the reference and then turn the text "12" into the number 12.
         c.var[0].attach(VStr("12"));
         c.args = {VRef(VT_VARIANT, &c.var[0])};
         c.named_put = true;
       },
       S_OK, -1, [](Call&, CTest& t) { EXPECT_EQ(t.level, 12u); }},
      {"typed reference to an [in] value", 10, kPut,
       [](Call& c, CTest&) {
         c.ul = 31;
         c.args = {VRef(VT_UI4, &c.ul)};
         c.named_put = true;
       },
       S_OK, -1, [](Call&, CTest& t) { EXPECT_EQ(t.level, 31u); }},
      {"null reference", 10, kPut, [](Call& c, CTest&) { c.args = {VRef(VT_UI4, nullptr)}; c.named_put = true; },
       DISP_E_TYPEMISMATCH, 0, NoCheck},
      {"indexed property put: index and value", 11, kPut,
       [](Call& c, CTest&) { c.args = {VUi4(2), VStr("hello")}; c.named_put = true; }, S_OK, -1,
       [](Call&, CTest& t) { EXPECT_EQ(Narrow(t.labels[2].get()), "hello"); }},
      {"indexed property get", 11, kGet,
       [](Call& c, CTest& t) {
         // Writes the label straight into the object, so this case does not depend on the indexed
         // put working.
         SysReAllocString(t.labels[1].addressof(), W("one"));
         c.args = {VI4(1)};
       },
       S_OK, -1,
       [](Call& c, CTest&) {
         // An ASSERT, because bstrVal shares its storage with the other payloads: under a
         // different tag Narrow would follow a pointer that is none.
         ASSERT_EQ(c.result.vt, VT_BSTR);
         EXPECT_EQ(Narrow(c.result.bstrVal), "one");
       }},
      {"indexed property get failing in the member", 11, kGet, [](Call& c, CTest&) { c.args = {VI4(9)}; },
       E_INVALIDARG, -1, [](Call& c, CTest&) { EXPECT_EQ(c.result.vt, VT_EMPTY); }},
      {"retval without a result VARIANT", 11, kGet, [](Call& c, CTest&) { c.args = {VI4(0)}; c.null_result = true; },
       S_OK, -1, NoCheck},

      // ---- methods and parameter forms
      {"retval of coerced arguments", 12, kMethod, [](Call& c, CTest&) { c.args = {VStr("40"), VI4(2)}; }, S_OK, -1,
       [](Call& c, CTest&) {
         // The text "40" becomes 40 and the VT_I4 2 is narrowed for the second parameter; the sum
         // 42 comes back under the tag of the retval, VT_I4.
         EXPECT_EQ(c.result.vt, VT_I4);
         EXPECT_EQ(c.result.lVal, 42);
       }},
      {"retval of a sum beyond the long range wraps", 12, kMethod,
       [](Call& c, CTest&) { c.args = {VUi4(0x7FFFFFFFu), VI2(1)}; }, S_OK, -1,
       [](Call& c, CTest&) {
         // 0x7FFFFFFF + 1 is 0x80000000, which read as a signed 32-bit LONG is INT32_MIN. The call
         // still succeeds: the overflow is reported neither as a code nor as a wider type.
         EXPECT_EQ(c.result.vt, VT_I4);
         EXPECT_EQ(c.result.lVal, INT32_MIN);
       }},
      {"[out] BSTR through VT_BYREF|VT_BSTR", 2, kMethod,
       [](Call& c, CTest&) { c.args = {VI4(5), VRef(VT_BSTR, c.bstr.addressof())}; }, S_OK, -1,
       [](Call& c, CTest&) { EXPECT_EQ(Narrow(c.bstr.get()), "code=5"); }},
      {"[out] BSTR into a script variable holding text", 2, kMethod,
       [](Call& c, CTest&) {
         // The variable already owns a string that the [out] value replaces. The check looks at
         // the new text alone; a leak of "old" would need a leak checker to show.
         c.var[0].attach(VStr("old"));
         c.args = {VI4(6), VRef(VT_VARIANT, &c.var[0])};
       },
       S_OK, -1,
       [](Call& c, CTest&) {
         ASSERT_EQ(c.var[0].vt, VT_BSTR);
         EXPECT_EQ(Narrow(c.var[0].bstrVal), "code=6");
       }},
      {"[out] given by value: the member runs, its result is freed", 2, kMethod,
       [](Call& c, CTest&) { c.args = {VI4(7), Var(VT_EMPTY)}; }, S_OK, -1,
       [](Call&, CTest& t) { EXPECT_EQ(t.calls, 1); }},
      {"[out] through a reference of another type", 2, kMethod,
       [](Call& c, CTest&) { c.args = {VI4(7), VRef(VT_I4, &c.ul)}; }, DISP_E_TYPEMISMATCH, 0,
       [](Call&, CTest& t) { EXPECT_EQ(t.calls, 0); }},
      {"[in, out] through typed references", 13, kMethod,
       [](Call& c, CTest&) {
         c.ul = 1;
         c.bstr.reset(Bstr("ab"));
         c.var[0].attach(VI2(3));
         c.args = {VRef(VT_UI4, &c.ul), VRef(VT_BSTR, c.bstr.addressof()), VRef(VT_VARIANT, &c.var[0])};
       },
       S_OK, -1,
       [](Call& c, CTest& t) {
         // Each argument goes in and comes back through its own reference: 1 becomes 2, "ab"
         // becomes "ab!", and the VARIANT that the member saw as VT_I2 returns as VT_I4 99.
         EXPECT_EQ(c.ul, 2u);
         EXPECT_EQ(Narrow(c.bstr.get()), "ab!");
         EXPECT_EQ(t.swap_seen_vt, VT_I2);
         EXPECT_EQ(c.var[0].vt, VT_I4);
         EXPECT_EQ(c.var[0].lVal, 99);
       }},
      {"[in, out] through script variables", 13, kMethod,
       [](Call& c, CTest&) {
         c.var[0].attach(VI4(1));
         c.var[1].attach(VStr("ab"));
         c.var[2].attach(VStr("any"));
         c.args = {VRef(VT_VARIANT, &c.var[0]), VRef(VT_VARIANT, &c.var[1]), VRef(VT_VARIANT, &c.var[2])};
       },
       S_OK, -1,
       [](Call& c, CTest& t) {
         // The variable went in as VT_I4 1 and comes back as VT_UI4 2. The value is written back
         // with the type of the parameter, not with the type the variable had before.
         EXPECT_EQ(c.var[0].vt, VT_UI4);
         EXPECT_EQ(c.var[0].ulVal, 2u);
         ASSERT_EQ(c.var[1].vt, VT_BSTR);
         EXPECT_EQ(Narrow(c.var[1].bstrVal), "ab!");
         EXPECT_EQ(t.swap_seen_vt, VT_BSTR);
         EXPECT_EQ(c.var[2].vt, VT_I4);
       }},
      {"[in, out] given by value", 13, kMethod,
       [](Call& c, CTest&) { c.args = {VI4(1), VStr("ab"), VI4(0)}; }, S_OK, -1,
       [](Call& c, CTest&) { EXPECT_EQ(Narrow(c.args[1].bstrVal), "ab"); }},
      {"[in, out] value that does not coerce", 13, kMethod,
       [](Call& c, CTest&) {
         // The first of three arguments is rgvarg[2], hence the expected index 2. The variable
         // must keep its text, since a failed conversion writes nothing back.
         c.var[0].attach(VStr("x"));
         c.args = {VRef(VT_VARIANT, &c.var[0]), VStr("ab"), VI4(0)};
       },
       DISP_E_TYPEMISMATCH, 2, [](Call& c, CTest&) { EXPECT_EQ(Narrow(c.var[0].bstrVal), "x"); }},
      {"every [in] type coerced", 14, kMethod,
       [](Call& c, CTest&) {
         // In declared order the arguments are a number for a byte, text for a double, a double
         // for a date, -1 for a flag, a number for text, and a reference to this VT_I2 for a
         // VARIANT parameter.
         c.var[0].attach(VI2(-5));
         c.args = {VI4(200), VStr("2.5"), VR8(45000.5), VI4(-1), VI4(12), VRef(VT_VARIANT, &c.var[0])};
       },
       S_OK, -1,
       [](Call& c, CTest& t) {
         EXPECT_EQ(t.mix_byte, 200);
         EXPECT_DOUBLE_EQ(t.mix_double, 2.5);
         EXPECT_DOUBLE_EQ(t.mix_date, 45000.5);
         EXPECT_EQ(t.mix_flag, VARIANT_TRUE);
         EXPECT_EQ(Narrow(t.mix_text.get()), "12");
         EXPECT_EQ(t.mix_any_vt, VT_I2);  // the variable's value, not the reference
         EXPECT_EQ(t.mix_any_i2, -5);
         ASSERT_EQ(c.result.vt, VT_BSTR);
         EXPECT_EQ(Narrow(c.result.bstrVal), "mixed");
       }},
      {"byte out of range", 14, kMethod,
       [](Call& c, CTest&) { c.args = {VI4(256), VR8(0), VR8(0), VI4(0), VI4(0), VI4(0)}; }, DISP_E_TYPEMISMATCH,
       5, NoCheck},
      {"interface parameter from VT_DISPATCH", 15, kMethod,
       [](Call& c, CTest&) {
         // A failing ASSERT leaves this lambda but not the runner, which then goes on to Invoke
         // with an empty args.
         ASSERT_EQ(vt::com::make(c.peer), S_OK);
         c.args = {VDisp(c.peer.get())};
       },
       S_OK, -1, [](Call& c, CTest&) { EXPECT_EQ(c.result.ulVal, 42u); }},
      {"interface parameter from VT_UNKNOWN", 15, kMethod,
       [](Call& c, CTest&) {
         ASSERT_EQ(vt::com::make(c.peer), S_OK);
         // The temporary com_ptr from try_as is gone at the end of this statement. The argument
         // stays valid because VUnk has added a reference of its own.
         c.args = {VUnk(c.peer.try_as<IUnknown>().get())};
       },
       S_OK, -1, [](Call& c, CTest&) { EXPECT_EQ(c.result.ulVal, 42u); }},
      {"interface parameter without the declared interface", 15, kMethod,
       [](Call& c, CTest& t) {
         // The object under test doubles as an argument that is an IDispatch but lacks the
         // interface the parameter declares. self drops its reference when setup returns, and the
         // one taken by VDisp remains.
         com_ptr<IDispatch> self;
         ASSERT_EQ(t.QueryInterface(vt::com::iid_of<IDispatch>, self.put_void()), S_OK);
         c.args = {VDisp(self.get())};
       },
       DISP_E_TYPEMISMATCH, 0,
       NoCheck},
      {"null interface parameter reaches the member", 15, kMethod,
       [](Call& c, CTest&) { c.args = {VDisp(nullptr)}; }, E_POINTER, -1, NoCheck},
      {"number for an interface parameter", 15, kMethod, [](Call& c, CTest&) { c.args = {VI4(1)}; },
       DISP_E_TYPEMISMATCH, 0, NoCheck},
      {"interface retval", 16, kMethod, NoSetup, S_OK, -1,
       [](Call& c, CTest&) {
         // The tag alone would not show that the pointer is usable, so the check asks the returned
         // object for IVTTestPeer and calls it. The result VARIANT keeps its own reference until
         // the Call is destroyed.
         ASSERT_EQ(c.result.vt, VT_DISPATCH);
         com_ptr<IVTTestPeer> peer;
         ASSERT_EQ(c.result.pdispVal->QueryInterface(vt::com::iid_of<IVTTestPeer>, peer.put_void()), S_OK);
         ULONG v = 0;
         EXPECT_EQ(peer->Ping(&v), S_OK);
         EXPECT_EQ(v, 42u);
       }},
      {"iid_is object as IDispatch", 17, kMethod,
       [](Call& c, CTest&) { c.args = {VStr(GuidText(vt::com::iid_of<IVTTestExtra>)), VRef(VT_VARIANT, &c.var[0])}; },
       S_OK, -1,
       [](Call& c, CTest&) {
         // The text argument asked for IVTTestExtra, yet the object arrives as VT_DISPATCH, a type
         // that a script variable can use.
         ASSERT_EQ(c.var[0].vt, VT_DISPATCH);
         EXPECT_NE(c.var[0].pdispVal, nullptr);
       }},
      {"iid_is object the object lacks", 17, kMethod,
       [](Call& c, CTest&) { c.args = {VStr(GuidText(vt::com::iid_of<IVTTestPeer>)), VRef(VT_VARIANT, &c.var[0])}; },
       E_NOINTERFACE, -1, [](Call& c, CTest&) { EXPECT_EQ(c.var[0].vt, VT_EMPTY); }},
      {"text that is no IID", 17, kMethod,
       [](Call& c, CTest&) { c.args = {VStr("{not-a-guid}"), VRef(VT_VARIANT, &c.var[0])}; }, DISP_E_TYPEMISMATCH, 1,
       NoCheck},
      {"process address parameter is not late-bound", 19, kMethod,
       [](Call& c, CTest&) { c.args = {VRef(VT_UI4, &c.ul)}; }, DISP_E_TYPEMISMATCH, 0,
       [](Call&, CTest& t) { EXPECT_EQ(t.initialized_with, nullptr); }},
      {"window and icon handles as VT_I4", 20, kMethod, [](Call& c, CTest&) { c.args = {VI4(0x1230)}; }, S_OK, -1,
       [](Call& c, CTest& t) {
         // The handle travels as a 32-bit integer and is widened to pointer size for the member:
         // 0x1230 goes in, and the handle that comes back is 0x1231, again as VT_I4.
         EXPECT_EQ(reinterpret_cast<INT_PTR>(t.window), 0x1230);
         EXPECT_EQ(c.result.vt, VT_I4);
         EXPECT_EQ(c.result.lVal, 0x1231);
       }},
      {"64-bit values, [in] DATE* and [in] VARIANT*", 21, kMethod,
       [](Call& c, CTest&) {
         // 10000000000 does not fit into 32 bits, so a conversion by way of LONG or ULONG would
         // fail here. The expected sum is 10000000000 - 2 = 9999999998.
         c.args = {VStr("-2"), VStr("10000000000"), VR8(1.0), VI2(1), VRef(VT_UI8, &c.ull)};
       },
       S_OK, -1,
       [](Call& c, CTest& t) {
         EXPECT_EQ(c.ull, 9999999998ull);
         EXPECT_DOUBLE_EQ(t.wide_date, 1.0);
         EXPECT_EQ(t.wide_in_vt, VT_I2);
       }},
      {"integer limits: VT_I8 minimum and VT_UI8 maximum", 21, kMethod,
       [](Call& c, CTest&) {
         // Both extremes have to arrive unchanged. The expected sum wraps in unsigned arithmetic:
         // (2^64 - 1) + 2^63 modulo 2^64 is 2^63 - 1.
         VARIANT low = Var(VT_I8);
         low.llVal = INT64_MIN;
         VARIANT high = Var(VT_UI8);
         high.ullVal = UINT64_MAX;
         c.args = {low, high, VR8(0), VI2(0), VRef(VT_UI8, &c.ull)};
       },
       S_OK, -1, [](Call& c, CTest&) { EXPECT_EQ(c.ull, UINT64_MAX + static_cast<ULONGLONG>(INT64_MIN)); }},
      {"VT_UI8 beyond LONGLONG", 21, kMethod,
       [](Call& c, CTest&) {
         // 2^63 is one more than the largest LONGLONG. Taken over bit for bit it would turn into
         // INT64_MIN, so it has to be refused; the first of five arguments has index 4.
         VARIANT big = Var(VT_UI8);
         big.ullVal = 0x8000000000000000ull;
         c.args = {big, VI4(0), VR8(0), VI2(0), VRef(VT_UI8, &c.ull)};
       },
       DISP_E_TYPEMISMATCH, 4, NoCheck},
      {"negative VT_I8 for ULONGLONG", 21, kMethod,
       [](Call& c, CTest&) {
         // Copied bit for bit, -1 would become UINT64_MAX. It has to be refused instead, with
         // index 3 for the second of five arguments.
         VARIANT neg = Var(VT_I8);
         neg.llVal = -1;
         c.args = {VI4(0), neg, VR8(0), VI2(0), VRef(VT_UI8, &c.ull)};
       },
       DISP_E_TYPEMISMATCH, 3, NoCheck},
      {"IUnknown and IDispatch parameters", 22, kMethod,
       [](Call& c, CTest&) {
         // The same peer fills both interface parameters, each argument with a reference of its
         // own. The third argument receives an interface pointer in c.unk, which the Call
         // releases.
         ASSERT_EQ(vt::com::make(c.peer), S_OK);
         c.args = {VDisp(c.peer.get()), VDisp(c.peer.get()), VRef(VT_UNKNOWN, &c.unk)};
       },
       S_OK, -1,
       [](Call& c, CTest& t) {
         // Compares addresses without calling through them: the member has to receive the very
         // IDispatch pointer that was passed, and c.unk the same pointer the member took.
         EXPECT_EQ(t.took_dispatch, static_cast<IDispatch*>(c.peer.get()));
         EXPECT_NE(t.took_unknown, nullptr);
         EXPECT_EQ(c.unk, t.took_unknown);
       }},
      {"[in] pointer to a value, coerced", 24, kMethod, [](Call& c, CTest&) { c.args = {VI2(5)}; }, S_OK, -1,
       [](Call& c, CTest&) { EXPECT_EQ(c.result.ulVal, 6u); }},
      {"[in] pointer to a value, from a typed reference", 24, kMethod,
       [](Call& c, CTest&) {
         c.ul = 8;
         c.args = {VRef(VT_UI4, &c.ul)};
       },
       S_OK, -1,
       [](Call& c, CTest&) {
         // The member worked out 8 + 1. The caller's variable still holds 8, because a parameter
         // that is only [in] is not written back even when it arrives by reference.
         EXPECT_EQ(c.result.ulVal, 9u);
         EXPECT_EQ(c.ul, 8u);
       }},
      {"method without parameters", 23, kMethod, NoSetup, S_OK, -1,
       [](Call&, CTest& t) { EXPECT_EQ(t.calls, 1); }},

      // ---- calls without arguments (Invoke calls these members without an argument frame)
      {"method without parameters overwrites the result VARIANT", 23, kGet,
       [](Call& c, CTest&) { c.result.attach(VI4(5)); }, S_OK, -1,
       ResultEmpty},
      {"property get with an EXCEPINFO", 10, kGet,
       [](Call& c, CTest& t) {
         // Sets the value on the object itself. with_excep makes the runner check that the
         // EXCEPINFO is cleared on the path without arguments too.
         t.level = 4;
         c.with_excep = true;
       },
       S_OK, -1,
       [](Call& c, CTest&) {
         EXPECT_EQ(c.result.vt, VT_UI4);
         EXPECT_EQ(c.result.ulVal, 4u);
       }},
      {"property get and put asked at once: the get", 10, DISPATCH_PROPERTYGET | kPut,
       [](Call&, CTest& t) { t.level = 6; }, S_OK, -1, [](Call& c, CTest&) { EXPECT_EQ(c.result.ulVal, 6u); }},
      {"property get asked as a method only", 1, kMethod, NoSetup, DISP_E_MEMBERNOTFOUND, -1,
       [](Call& c, CTest& t) {
         // calls is still 0, so the request was turned down before the member ran: DISPATCH_METHOD
         // alone does not select a property get.
         EXPECT_EQ(t.calls, 0);
         EXPECT_EQ(c.result.vt, VT_EMPTY);
       }},
      {"property put without its value", 10, kPut, NoSetup, DISP_E_BADPARAMCOUNT, -1, NoCheck},
      {"named argument on a property get without arguments", 1, kGet, [](Call& c, CTest&) { c.named_put = true; },
       DISP_E_NONAMEDARGS, -1, [](Call&, CTest& t) { EXPECT_EQ(t.calls, 0); }},
      {"property get without a result VARIANT", 25, kGet, [](Call& c, CTest&) { c.null_result = true; }, S_OK, -1,
       [](Call&, CTest& t) { EXPECT_EQ(t.calls, 1); }},
      {"BSTR property get", 25, kGet, NoSetup, S_OK, -1,
       [](Call& c, CTest&) {
         ASSERT_EQ(c.result.vt, VT_BSTR);
         EXPECT_EQ(Narrow(c.result.bstrVal), "partial");
       }},
      {"BSTR property get failing after it wrote its text", 25, kGet,
       [](Call&, CTest& t) { t.outcome = E_ACCESSDENIED; }, E_ACCESSDENIED, -1,
       ResultEmpty},
      {"BSTR property get that throws std::bad_alloc", 25, kGet,
       [](Call& c, CTest& t) {
         // The exception must not leave Invoke: std::bad_alloc turns into E_OUTOFMEMORY, and the
         // next case expects E_FAIL for other exceptions. The EXCEPINFO has to be all zero even
         // though the call failed.
         t.end_with = CTest::ending::bad_alloc;
         c.with_excep = true;
       },
       E_OUTOFMEMORY, -1, ResultEmpty},
      {"BSTR property get that throws another exception", 25, kGet,
       [](Call&, CTest& t) { t.end_with = CTest::ending::runtime_error; }, E_FAIL, -1,
       ResultEmpty},
      {"VARIANT property get", 26, kGet, NoSetup, S_OK, -1,
       [](Call& c, CTest&) {
         ASSERT_EQ(c.result.vt, VT_BSTR);
         EXPECT_EQ(Narrow(c.result.bstrVal), "any");
       }},
      {"VARIANT property get failing after it wrote its value", 26, kGet,
       [](Call&, CTest& t) { t.outcome = E_FAIL; }, E_FAIL, -1,
       ResultEmpty},
      {"VARIANT property get that throws", 26, kGet, [](Call&, CTest& t) { t.end_with = CTest::ending::bad_alloc; },
       E_OUTOFMEMORY, -1, ResultEmpty},
  };
  return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// InvokeCase. Without it a failure would print the bytes of the struct.
void PrintTo(const InvokeCase& c, std::ostream* os) { *os << c.name; }

class InvokeTable : public ::testing::TestWithParam<InvokeCase> {};

// The nested scopes set the order of destruction: first the Call with its arguments and results,
// then the object, and only then the final look at the lock count. A reference leaked by Invoke
// keeps that count above zero.
TEST_P(InvokeTable, Case) {
  const InvokeCase& tc = GetParam();
  // A lock left behind by an earlier test stops the case here, before it could be blamed on this
  // one.
  ASSERT_EQ(vt::com::ModuleLockCount(), 0);
  {
    com_ptr<CTest> test;
    ASSERT_EQ(vt::com::make(test), S_OK);
    {
      Call call;
      tc.setup(call, *test);
      // These are shallow copies in rgvarg order. They own nothing; call.args remains the owner
      // and has to outlive the Invoke.
      std::vector<VARIANT> reversed(call.args.rbegin(), call.args.rend());
      DISPID named = call.named_id;
      DISPPARAMS params = {reversed.data(), call.named_put ? &named : nullptr, static_cast<UINT>(reversed.size()),
                           call.named_put ? 1u : 0u};
      com_ptr<IDispatch> disp = test.try_as<IDispatch>();
      ASSERT_TRUE(disp);
      std::memset(&call.excep, 0xA5, sizeof call.excep);
      HRESULT hr = disp->Invoke(tc.id, IID_NULL, 0, tc.flags, call.null_params ? nullptr : &params,
                                call.null_result ? nullptr : &call.result, call.with_excep ? &call.excep : nullptr,
                                &call.arg_err);
      // Compares the bytes of the whole struct, so one field still holding the 0xA5 filling fails
      // the case.
      if (call.with_excep) {
        const EXCEPINFO zero{};
        EXPECT_EQ(std::memcmp(&call.excep, &zero, sizeof zero), 0) << "EXCEPINFO not cleared";
      }
      EXPECT_EQ(hr, tc.expected) << std::hex << hr;
      // In the table an index is expected just with DISP_E_TYPEMISMATCH. With the other codes the
      // variable must still hold its start value.
      if (tc.arg_err < 0)
        EXPECT_EQ(call.arg_err, 12345u);
      else
        EXPECT_EQ(call.arg_err, static_cast<UINT>(tc.arg_err));
      tc.check(call, *test);
    }
  }
  EXPECT_EQ(vt::com::ModuleLockCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Dispatch, InvokeTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<InvokeCase>& param_info) {
                           // Test names may hold only letters, digits and underscores, so other
                           // characters become '_'. Names have to be unique as well: two cases
                           // that differ only in punctuation would collide.
                           std::string name;
                           for (const char* p = param_info.param.name; *p; ++p)
                             name += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                           return name;
                         });

// ---- the direct calls agree with the general path -----------------------------------

// What one Invoke gave: the code, the result VARIANT (its text for a BSTR, whether
// there is an object for an interface), and what the member saw.
struct Outcome {
  HRESULT hr;
  VARTYPE vt;
  // Folds the call count, the argument index and the returned value into one string, so a single
  // comparison covers them and a failure prints them together.
  std::string text;
  bool operator==(const Outcome&) const = default;
};
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << std::hex << "0x" << o.hr << std::dec << " vt " << o.vt << " " << o.text;
}

// Makes one call without arguments on a fresh object, so neither path sees state left by the
// other. With general set it goes straight to vt::com::invoke with the table; otherwise it goes
// through the object's own Invoke, which may take a direct entry.
Outcome InvokeOnce(bool general, DISPID id, WORD flags, bool with_result, CTest::ending end_with, HRESULT outcome) {
  com_ptr<CTest> test;
  EXPECT_EQ(vt::com::make(test), S_OK);
  test->level = 3;
  test->end_with = end_with;
  test->outcome = outcome;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  vt::unique_variant result;
  // VT_I4 rather than VT_EMPTY makes an untouched result differ from one that Invoke set to empty.
  // With with_result false it stays VT_I4 on both paths and compares equal.
  result.attach(VI4(5));  // overwritten, never freed, by Invoke
  UINT arg_err = 12345;
  HRESULT hr;
  if (general) {
    // The table describes IVTTest, so the general path needs that interface pointer of the object,
    // not the CTest pointer.
    hr = vt::com::invoke(*vt::com::interface_traits<IVTTest>::dispatch, static_cast<IVTTest*>(test.get()), id, flags,
                         &none, with_result ? &result : nullptr, nullptr, &arg_err);
  } else {
    hr = test->Invoke(id, IID_NULL, 0, flags, &none, with_result ? &result : nullptr, nullptr, &arg_err);
  }
  Outcome o{hr, result.vt, "calls=" + std::to_string(test->calls) + " arg_err=" + std::to_string(arg_err)};
  if (result.vt == VT_BSTR) o.text += " \"" + Narrow(result.bstrVal) + "\"";
  if (result.vt == VT_UI4) o.text += " " + std::to_string(result.ulVal);
  // Records only whether there is an object. Its address would differ between the two runs, since
  // each run has an object of its own.
  if (result.vt == VT_DISPATCH || result.vt == VT_UNKNOWN) o.text += result.punkVal ? " object" : " null";
  return o;
}

// Tries each slot of the index, with or without a direct entry, with 6 flag sets, 2 result choices
// and 5 endings: 60 comparisons per slot. Members that take arguments are included, as both paths
// have to refuse the call alike.
TEST(InvokeDirect, EveryMemberWithoutArgumentsAnswersAsTheGeneralPath) {
  const vt::com::dispatch_table& table = *vt::com::interface_traits<IVTTest>::dispatch;
  ASSERT_NE(table.direct, nullptr);
  const WORD flag_sets[] = {DISPATCH_METHOD,      DISPATCH_PROPERTYGET, kGet, kPut,
                            DISPATCH_PROPERTYGET | kPut, DISPATCH_PROPERTYPUTREF};
  const std::pair<CTest::ending, HRESULT> endings[] = {{CTest::ending::result, S_OK},
                                                       {CTest::ending::result, S_FALSE},
                                                       {CTest::ending::result, E_ACCESSDENIED},
                                                       {CTest::ending::bad_alloc, S_OK},
                                                       {CTest::ending::runtime_error, S_OK}};
  // Counts the direct entries so that the test cannot pass on a table that has lost them. A new
  // member without arguments that gets a direct entry changes the number expected at the end.
  unsigned direct = 0;
  for (unsigned slot = 0; slot < table.index_count; ++slot) {
    const DISPID id = table.index_base + static_cast<DISPID>(slot);
    if (table.direct[slot].invoke_kind != 0) {
      ++direct;
      // Looks the member up by the kind its direct entry claims. It has to exist and take no
      // arguments, since a direct call has nowhere to put any.
      const vt::com::dispatch_member* m = vt::com::find_member(table, id, table.direct[slot].invoke_kind);
      ASSERT_NE(m, nullptr) << id;
      EXPECT_EQ(m->arg_count, 0u) << m->name;
    }
    for (WORD flags : flag_sets)
      for (bool with_result : {true, false})
        for (auto [end_with, outcome] : endings) {
          SCOPED_TRACE(::testing::Message() << "DISPID " << id << " flags " << flags << " result " << with_result
                                            << " outcome 0x" << std::hex << outcome);
          EXPECT_EQ(InvokeOnce(false, id, flags, with_result, end_with, outcome),
                    InvokeOnce(true, id, flags, with_result, end_with, outcome));
        }
  }
  // Count, Level, CreatePeer, Nothing, Outcome, Any
  EXPECT_EQ(direct, 6u);
  EXPECT_EQ(vt::com::ModuleLockCount(), 0);
}

// ---- GetIDsOfNames ------------------------------------------------------------------

struct NamesCase {
  // The first name is the member; the names after it are parameters of that member.
  std::vector<std::string> names;
  HRESULT expected;
  // One entry per name: the DISPID of the member, then the position of each parameter, counted
  // from 0 in declared order and not in the reversed order of rgvarg.
  std::vector<DISPID> ids;
};

// A plain property name covers the parameters of its get and its put, so "Label" knows both pVal
// and newVal, each at position 1. With a prefix only that accessor counts: get_Label does not know
// newVal. One unknown name fails the call, but the others are still filled in, as in {12, 2,
// DISPID_UNKNOWN, 0}.
TEST(GetIDsOfNames, TableOfNames) {
  const NamesCase cases[] = {
      {{"Level"}, S_OK, {10}},
      {{"LEVEL"}, S_OK, {10}},
      {{"get_level"}, S_OK, {10}},
      {{"PUT_Level"}, S_OK, {10}},
      {{"count"}, S_OK, {1}},  // inherited from IVTTestBase
      {{"GET_COUNT"}, S_OK, {1}},
      {{"put_Count"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},  // read-only
      {{"describe", "LCODE", "pbstrtext"}, S_OK, {2, 0, 1}},
      {{"Label", "EntryNo", "newVal", "pVal"}, S_OK, {11, 0, 1, 1}},
      {{"get_Label", "newVal"}, DISP_E_UNKNOWNNAME, {11, DISPID_UNKNOWN}},
      {{"put_Label", "newVal"}, S_OK, {11, 1}},
      {{"Add", "plSum", "nosuch", "ulLeft"}, DISP_E_UNKNOWNNAME, {12, 2, DISPID_UNKNOWN, 0}},
      {{"Nothing"}, S_OK, {23}},
      {{"nosuch", "ulLeft"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN, DISPID_UNKNOWN}},
      {{"Tag"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},  // IVTTestExtra is not the default interface
      {{"Level_"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
      {{"Leve"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
  };
  com_ptr<CTest> test;
  ASSERT_EQ(vt::com::make(test), S_OK);
  for (const NamesCase& tc : cases) {
    SCOPED_TRACE(tc.names[0]);
    std::vector<VtString> wide;
    for (const std::string& n : tc.names) wide.push_back(Wide(n));
    // The pointers are taken only once wide is complete. Growing the vector moves its strings,
    // which could leave earlier pointers dangling.
    std::vector<LPOLESTR> ptrs;
    for (VtString& w : wide) ptrs.push_back(w.data());
    // 777 is neither an id of the table nor DISPID_UNKNOWN, so an entry that was not written shows
    // up in the comparison.
    std::vector<DISPID> ids(ptrs.size(), 777);
    EXPECT_EQ(test->GetIDsOfNames(IID_NULL, ptrs.data(), static_cast<UINT>(ptrs.size()), 0, ids.data()),
              tc.expected);
    EXPECT_EQ(ids, tc.ids);
  }
}

TEST(GetIDsOfNames, BadArguments) {
  com_ptr<CTest> test;
  ASSERT_EQ(vt::com::make(test), S_OK);
  VtString name = Wide("Level");
  LPOLESTR names[] = {name.data()};
  DISPID id = 0;
  EXPECT_EQ(test->GetIDsOfNames(IID_NULL, names, 0, 0, &id), E_INVALIDARG);
  EXPECT_EQ(test->GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id), E_POINTER);
  EXPECT_EQ(test->GetIDsOfNames(IID_NULL, names, 1, 0, nullptr), E_POINTER);
  // A null entry within the array counts as a name that is not known; a null array, as above, is
  // E_POINTER.
  LPOLESTR none[] = {nullptr};
  EXPECT_EQ(test->GetIDsOfNames(IID_NULL, none, 1, 0, &id), DISP_E_UNKNOWNNAME);
  // a name beyond ASCII never matches
  VtString accented = Wide("Level");
  accented[1] = 0x00E9;
  LPOLESTR other[] = {accented.data()};
  EXPECT_EQ(test->GetIDsOfNames(IID_NULL, other, 1, 0, &id), DISP_E_UNKNOWNNAME);
}

// ---- type information -----------------------------------------------------------------

TEST(TypeInfo, NoTypeLibraryInATestExecutable) {
  com_ptr<CTest> test;
  ASSERT_EQ(vt::com::make(test), S_OK);
  // Starts at 9 so that the 0 below shows that the count was written.
  UINT count = 9;
  EXPECT_EQ(test->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(test->GetTypeInfoCount(nullptr), E_POINTER);

  // A non-null marker that must not be dereferenced. The call has to set it to null although it
  // fails, so that a caller does not release a stray pointer.
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_EQ(test->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
  EXPECT_EQ(info, nullptr);
  info = reinterpret_cast<ITypeInfo*>(1);
  // Asks only for some failure, because the code may depend on the platform; the exact one is
  // checked for GetClassInfo outside Windows.
  EXPECT_TRUE(FAILED(test->GetTypeInfo(0, 0, &info)));
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(test->GetTypeInfo(0, 0, nullptr), E_POINTER);

  com_ptr<IProvideClassInfo> class_info = test.try_as<IProvideClassInfo>();
  ASSERT_TRUE(class_info);
  info = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_TRUE(FAILED(class_info->GetClassInfo(&info)));
  EXPECT_EQ(info, nullptr);
#ifndef _WIN32
  EXPECT_EQ(class_info->GetClassInfo(&info), TYPE_E_CANTLOADLIBRARY);
#endif
  // a class without a coclass
  com_ptr<CPeer> peer;
  ASSERT_EQ(vt::com::make(peer), S_OK);
  // The class still offers IProvideClassInfo; it is GetClassInfo that reports there is nothing to
  // provide.
  com_ptr<IProvideClassInfo> peer_info = peer.try_as<IProvideClassInfo>();
  ASSERT_TRUE(peer_info);
  EXPECT_EQ(peer_info->GetClassInfo(&info), E_NOTIMPL);
}

// ---- robustness: every member, every argument position, a set of hostile VARIANTs ----

TEST(InvokeArguments, EveryMemberWithEveryKindOfArgument) {
  // Run under the sanitizers, this finds reads of bad memory and leaks on the
  // failure paths; here it checks the codes and that nothing stays locked.
  const vt::com::dispatch_table& table = *vt::com::interface_traits<IVTTest>::dispatch;
  vt::unique_bstr text(Bstr("7"));
  // Targets of the typed references. Unlike the strings they are not restored between calls: they
  // own nothing, and no check depends on their values.
  ULONG ul = 1;
  SHORT i2 = 1;
  vt::unique_bstr ref_text;
  vt::unique_variant inner;
  // Builds a new set of 21 VARIANTs for each member. The references in it point at the locals
  // above, which the loop therefore puts back in order after each call.
  auto samples = [&]() {
    std::vector<VARIANT> v;
    v.push_back(Var(VT_EMPTY));
    v.push_back(Var(VT_NULL));
    v.push_back(VI2(-3));
    v.push_back(VI4(70000));
    v.push_back(VR8(1e300));
    v.push_back(VStr("7"));
    v.push_back(VStr("{00000000-0000-0000-C000-000000000046}"));
    v.push_back(VStr(""));
    // A null BSTR, which by convention means the same as the empty string before it but carries no
    // buffer to read.
    VARIANT nullstr = Var(VT_BSTR);
    v.push_back(nullstr);
    v.push_back(VDisp(nullptr));
    v.push_back(VUnk(nullptr));
    v.push_back(VRef(VT_UI4, &ul));
    v.push_back(VRef(VT_I2, &i2));
    v.push_back(VRef(VT_BSTR, ref_text.addressof()));
    v.push_back(VRef(VT_BSTR, text.addressof()));
    v.push_back(VRef(VT_VARIANT, &inner));
    v.push_back(VRef(VT_VARIANT, nullptr));
    v.push_back(VRef(VT_UI4, nullptr));
    v.push_back(VRef(VT_DISPATCH, nullptr));
    v.push_back(Var(VT_ERROR));
    v.push_back(Var(0x7ff));  // no such type
    return v;
  };
  int calls = 0;
  // Puts each sample into each argument position while the other arguments are VT_EMPTY, so a
  // member with two arguments is called 42 times. Members without arguments are not called here.
  for (unsigned mi = 0; mi < table.member_count; ++mi) {
    const vt::com::dispatch_member& m = table.members[mi];
    const std::vector<VARIANT> kinds = samples();
    for (unsigned pos = 0; pos < m.arg_count; ++pos) {
      for (const VARIANT& sample : kinds) {
        com_ptr<CTest> test;
        ASSERT_EQ(vt::com::make(test), S_OK);
        std::vector<VARIANT> args(m.arg_count);
        for (VARIANT& a : args) a = Var(VT_EMPTY);
        // pos counts in declared order, like m.params, while rgvarg runs backwards: with three
        // arguments position 0 lands in args[2].
        args[m.arg_count - 1 - pos] = sample;  // shallow: the samples own their values
        DISPID named = DISPID_PROPERTYPUT;
        // A put names its value argument, so it needs DISPID_PROPERTYPUT and a named count of 1;
        // the other kinds pass none.
        const bool put = m.invoke_kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
        DISPPARAMS params = {args.data(), put ? &named : nullptr, m.arg_count, put ? 1u : 0u};
        vt::unique_variant result;
        // 999 lies beyond the argument indices, so a mismatch that fails to report its index is
        // caught by the comparison below.
        UINT arg_err = 999;
        // Remembered to tell afterwards whether the member put another string in place of text.
        BSTR original = text.get();
        HRESULT hr = test->Invoke(m.id, IID_NULL, 0, m.invoke_kind, &params, &result, nullptr, &arg_err);
        if (hr == DISP_E_TYPEMISMATCH) {
          EXPECT_LT(arg_err, m.arg_count) << m.name;
        }
        // Summed over all objects, so the check at the end can show that some combinations got
        // past the conversion and reached a member.
        calls += test->calls;
        result.reset();
        // Frees a string the member may have stored and makes the reference null again for the
        // next sample.
        ref_text.reset();
        if (text.get() != original) {
          // The member replaced the string: an [in, out] parameter frees the old one, an
          // [out] parameter never looks at it (the caller's to free).
          if (!(m.params[pos].flags & vt::com::param_in)) vt::unique_bstr(original).reset();
          text.reset(Bstr("7"));
        }
        inner.reset();
      }
    }
    // Runs after the last call for this member, since until then the argument arrays share these
    // values. Clearing the references among the samples leaves their targets alone.
    for (const VARIANT& v : kinds) vt::unique_variant owned(v);  // the samples own their values
  }
  EXPECT_GT(calls, 0);
  EXPECT_EQ(vt::com::ModuleLockCount(), 0);
}

}  // namespace
}  // namespace vt_test
