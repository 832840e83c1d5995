// The generated late-binding tables of the component's own IDL.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "server/com/dispatch.h"
#include "server/interfaces/vtadsp.h"
#include "tests/server_dispatch/test_objects.h"

namespace vt_test {
namespace {

// Converts the narrow names to the wide strings a late-binding caller passes and looks them up in
// one call. The first name is a member, those after it are its parameters. Each id starts at 777,
// so an entry the lookup leaves untouched shows up as that number in a failed comparison.
std::vector<DISPID> Ids(const vt::com::dispatch_table& table, std::vector<std::string> names, HRESULT* hr) {
  std::vector<VtString> wide;
  for (const std::string& n : names) wide.push_back(Wide(n));
  std::vector<LPOLESTR> ptrs;
  // Pointers are taken in a second loop because a push_back into wide may move its strings and
  // leave earlier pointers dangling.
  for (VtString& w : wide) ptrs.push_back(w.data());
  std::vector<DISPID> ids(ptrs.size(), 777);
  *hr = vt::com::get_ids_of_names(table, ptrs.data(), static_cast<UINT>(ptrs.size()), ids.data());
  return ids;
}

// A failed lookup is reported with the name but does not stop the test; the caller still gets
// whatever id was left in the array.
DISPID Id(const vt::com::dispatch_table& table, const std::string& name) {
  HRESULT hr = E_FAIL;
  DISPID id = Ids(table, {name}, &hr)[0];
  EXPECT_EQ(hr, S_OK) << name;
  return id;
}

TEST(VtadspTables, ButtonTypeInLowerCase) {
  EXPECT_EQ(Id(*vt::com::interface_traits<IVTSPHIDOperation>::dispatch, "get_buttontype"), 3);
}

TEST(VtadspTables, StorageReachesInheritedMembers) {
  const vt::com::dispatch_table& storage = *vt::com::interface_traits<IVTSPStorageOperation6>::dispatch;
  EXPECT_EQ(Id(storage, "NumOfMaxVolume"), 1);
  EXPECT_EQ(Id(storage, "NtDssOpenFile"), 23);
  // Automation clients may pass the get and method flags together when their syntax cannot tell
  // the two apart, so a combined mask has to find the member too.
  EXPECT_NE(vt::com::find_member(storage, 1, DISPATCH_PROPERTYGET | DISPATCH_METHOD), nullptr);
  EXPECT_NE(vt::com::find_member(storage, 23, DISPATCH_METHOD), nullptr);
}

// Invariants of every generated table: all members of the chain, each once, sorted
// for the lookup, every name resolving to its member, vtable slots in IDL order.
TEST(VtadspTables, EveryInterfaceTableIsComplete) {
  std::set<std::string> all;
  for (const vt::com::interface_entry& itf : vt::idl::vtadsp_interfaces) all.insert(itf.name);
  unsigned dual = 0;
  for (const vt::com::interface_entry& itf : vt::idl::vtadsp_interfaces) {
    SCOPED_TRACE(itf.name);
    ASSERT_NE(itf.dispatch, nullptr);  // every interface of the object model is dual
    ++dual;
    const vt::com::dispatch_table& t = *itf.dispatch;
    EXPECT_EQ(std::string(t.interface_name), itf.name);
    EXPECT_TRUE(vt::com::same_guid(*t.iid, *itf.iid));
    // the chain's declared members, base first
    unsigned expected = 0;
    // Climbs from the interface to its bases, adding the methods declared at each level, until it
    // reaches IDispatch, whose own methods are not counted. The name moves on inside the body; the
    // assertion on unknown names is what keeps a base missing from the list from looping forever.
    for (const char* name = itf.name; std::string(name) != "IDispatch";) {
      ASSERT_TRUE(all.count(name)) << name;
      for (const vt::com::interface_entry& e : vt::idl::vtadsp_interfaces)
        if (std::string(e.name) == name) {
          expected += e.method_count;
          name = e.base;
          break;
        }
    }
    EXPECT_EQ(t.member_count, expected);
    std::set<unsigned> slots;
    for (unsigned i = 0; i < t.member_count; ++i) {
      const vt::com::dispatch_member& m = t.members[i];
      if (i > 0) {
        const vt::com::dispatch_member& prev = t.members[i - 1];
        // Members are ordered by id and then by invoke kind. A get (2) followed by a put (4) under
        // the same id passes, while two gets with one id fail, so this also rules out duplicates.
        EXPECT_TRUE(prev.id < m.id || (prev.id == m.id && prev.invoke_kind < m.invoke_kind)) << m.name;
      }
      slots.insert(m.vtable_slot);
      EXPECT_EQ(Id(t, m.name), m.id) << m.name;
      // Compares addresses, so another entry with the same id does not pass.
      EXPECT_EQ(vt::com::find_member(t, m.id, m.invoke_kind), &m) << m.name;
      EXPECT_LE(m.arg_count, m.param_count);
      for (unsigned p = 0; p < m.param_count; ++p) {
        HRESULT hr = E_FAIL;
        std::vector<DISPID> ids = Ids(t, {m.name, m.params[p].name}, &hr);
        EXPECT_EQ(hr, S_OK) << m.name << " " << m.params[p].name;
      }
    }
    // No two members share a slot if the set is as large as the table. With the lowest and highest
    // slot checked below, that leaves no gap either: three members must sit in 7, 8 and 9.
    ASSERT_EQ(slots.size(), t.member_count);
    if (!slots.empty()) {
      EXPECT_EQ(*slots.begin(), 7u);  // after IUnknown and IDispatch
      EXPECT_EQ(*slots.rbegin(), 7u + t.member_count - 1);
    }
  }
  // Keeps the loop above from passing on an empty or badly shortened interface list.
  EXPECT_GT(dual, 100u);
  EXPECT_EQ(vt::idl::vtadsp_coclass_count, 52u);
}

TEST(VtadspTables, LibraryAndCoclassFacts) {
  EXPECT_EQ(vt::idl::vtadsp_library::major_version, 2);
  EXPECT_EQ(vt::idl::vtadsp_library::minor_version, 0);
  EXPECT_EQ(vt::idl::vtadsp_library::lcid, 0x409u);
  EXPECT_STREQ(vt::idl::vtadsp_library::helpstring, "VeltraServiceProvider 2.0 Type Library");
  EXPECT_TRUE(vt::com::same_guid(vt::idl::vtadsp_library::libid, LIBID_vtadsp));
  std::set<std::string> clsids;
  for (unsigned i = 0; i < vt::idl::vtadsp_coclass_count; ++i) {
    const vt::com::coclass_entry& c = vt::idl::vtadsp_coclasses[i];
    // The insert reports false for a CLSID already seen, which names the second class of a
    // duplicate pair.
    EXPECT_TRUE(clsids.insert(GuidText(*c.clsid)).second) << c.name;
    EXPECT_EQ(std::string(c.helpstring), std::string(c.name) + " Class");
  }
}

}  // namespace
}  // namespace vt_test
