// Windows only: an executable that carries a type library as resource TYPELIB 1, as
// the component module does, answers GetTypeInfoCount with 1 and hands out the type
// information of its classes' default interface and coclass.
#include <gtest/gtest.h>

#include "tests/server_dispatch/test_objects.h"

namespace vt_test {
namespace {

using vt::com::com_ptr;

GUID GuidOf(ITypeInfo* info) {
  TYPEATTR* attr = nullptr;
  GUID guid = {};
  if (SUCCEEDED(info->GetTypeAttr(&attr))) {
    guid = attr->guid;
    info->ReleaseTypeAttr(attr);
  }
  return guid;
}

TEST(EmbeddedTypeLibrary, TypeInfoOfTheDefaultInterfaceAndTheCoclass) {
  com_ptr<CTest> test;
  ASSERT_EQ(vt::com::make(test), S_OK);
  UINT count = 0;
  ASSERT_EQ(test->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);

  com_ptr<ITypeInfo> info;
  ASSERT_EQ(test->GetTypeInfo(0, 0, info.put()), S_OK);
  EXPECT_TRUE(vt::com::same_guid(GuidOf(info.get()), IID_IVTTest));
  EXPECT_EQ(test->GetTypeInfo(1, 0, info.put()), DISP_E_BADINDEX);
  EXPECT_FALSE(info);

  com_ptr<IProvideClassInfo> provider = test.try_as<IProvideClassInfo>();
  ASSERT_TRUE(provider);
  com_ptr<ITypeInfo> coclass;
  ASSERT_EQ(provider->GetClassInfo(coclass.put()), S_OK);
  EXPECT_TRUE(vt::com::same_guid(GuidOf(coclass.get()), CLSID_VTTest));

  // a class without a coclass still has no class information
  com_ptr<CPeer> peer;
  ASSERT_EQ(vt::com::make(peer), S_OK);
  com_ptr<IProvideClassInfo> peer_provider = peer.try_as<IProvideClassInfo>();
  EXPECT_EQ(peer_provider->GetClassInfo(coclass.put()), E_NOTIMPL);
}

}  // namespace
}  // namespace vt_test
