// Late binding against the vtable call: nanoseconds per call of a few members of a
// class built on vt::com::object, through its vtable and through IDispatch::Invoke.
// Build type matters: measure an optimised build (RelWithDebInfo or Release).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/holders.h"
#include "tests/server_dispatch/test_objects.h"

namespace {

// Makes n / 10 untimed calls first, then n timed ones, and returns the mean. The figure includes
// the loop and the call of f itself, on both sides of a comparison. n has to be above zero because
// it is the divisor.
template <class F>
double NanosPerCall(F&& f, int n) {
  for (int i = 0; i < n / 10; ++i) f();  // warm up
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) f();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / n;
}

void Report(const char* what, double vtable, double late) {
  std::printf("%-44s vtable %6.2f ns   Invoke %6.2f ns   ratio %5.2f\n", what, vtable, late, late / vtable);
}

}  // namespace

int main(int argc, char** argv) {
  // An argument names the one case to run ("get", "put", "coerce", "method", "bstr").
  const std::string only = argc > 1 ? argv[1] : "";
  // Without an argument every case runs. With one, a case runs on an exact match, so an unknown
  // key times nothing and main still returns 0.
  auto run = [&](const char* key) { return only.empty() || only == key; };
  using vt_test::CTest;
  vt::com::com_ptr<CTest> object;
  if (FAILED(vt::com::make(object))) return 1;
  vt::com::com_ptr<IVTTest> test = object.try_as<IVTTest>();
  vt::com::com_ptr<IDispatch> disp = object.try_as<IDispatch>();
  const int n = argc > 2 ? std::atoi(argv[2]) : 5000000;

  ULONG value = 0;
  VARIANT result;
  // One result VARIANT serves every call of the "get" and "method" cases without being cleared in
  // between. That leaks nothing, because a ULONG or LONG retval owns no memory.
  VariantInit(&result);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  // Both timings are arguments of Report, and C++ leaves open which of them is evaluated first.
  if (run("get")) Report(
      "property get (ULONG retval)", NanosPerCall([&] { test->get_Level(&value); }, n),
      NanosPerCall([&] { disp->Invoke(10, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr); }, n));

  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_UI4;
  arg.ulVal = 5;
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS one = {&arg, &put, 1, 1};
  if (run("put")) Report("property put (VT_UI4 to ULONG)", NanosPerCall([&] { test->put_Level(5); }, n),
         NanosPerCall([&] { disp->Invoke(10, IID_NULL, 0, DISPATCH_PROPERTYPUT, &one, nullptr, nullptr, nullptr); }, n));

  // The DISPPARAMS in one points at arg, so changing the tag here is enough to make the next case
  // pass VT_I4.
  arg.vt = VT_I4;
  arg.lVal = 5;
  if (run("coerce")) Report("property put (VT_I4 coerced to ULONG)", NanosPerCall([&] { test->put_Level(5); }, n),
         NanosPerCall([&] { disp->Invoke(10, IID_NULL, 0, DISPATCH_PROPERTYPUT, &one, nullptr, nullptr, nullptr); }, n));

  VARIANT two[2];
  VariantInit(&two[0]);
  VariantInit(&two[1]);
  two[1].vt = VT_UI4;  // ulLeft (arguments arrive last first)
  two[1].ulVal = 40;
  two[0].vt = VT_I2;   // sRight
  two[0].iVal = 2;
  DISPPARAMS add = {two, nullptr, 2, 0};
  LONG sum = 0;
  if (run("method")) Report("method, two arguments and a LONG retval", NanosPerCall([&] { test->Add(40, 2, &sum); }, n),
         NanosPerCall([&] { disp->Invoke(12, IID_NULL, 0, DISPATCH_METHOD, &add, &result, nullptr, nullptr); }, n));

  vt::unique_bstr text;
  // Runs a fifth of the calls: 1000000 timed ones at the default n of 5000000. The late-bound
  // lambda rebuilds its VARIANTs in each call, so that work counts in the Invoke figure.
  if (run("bstr")) Report("method with an [out] BSTR (allocates)",
         NanosPerCall([&] { test->Describe(5, text.put()); }, n / 5),
         NanosPerCall([&] {
           VARIANT a[2];
           VariantInit(&a[0]);
           a[0].vt = VT_BYREF | VT_BSTR;
           a[0].pbstrVal = text.put();
           VariantInit(&a[1]);
           a[1].vt = VT_I4;
           a[1].lVal = 5;
           DISPPARAMS p = {a, nullptr, 2, 0};
           disp->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr);
         }, n / 5));
  return 0;
}
