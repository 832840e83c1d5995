// The device enumerator: the device set built at start-up, the shared cursor with
// its clamping, the lookup by identifier, and plug-ins that refuse Initialize.
#include <gmock/gmock.h>

#include "core_test_support.h"

namespace vtcore {
namespace {

using ::testing::ElementsAre;
using vttest::DeviceRecord;

// Checks the enumerator through the root object, with plug-ins whose devices and answers the tests
// script. Each test adds its plug-ins, and the devices they start with, before it first calls the
// root, because the set of devices is read from them at start-up; later devices come in as arrival
// reports. Walk then drains an enumerator and gives back inner handles, which tell the scripted
// devices apart, while IdOf shows the identifiers the component assigned. The expected log lines
// show which internal step failed.
class EnumTest : public CoreTest {
 protected:
  // Uses EXPECT because ASSERT works only in functions that return void; after a failure the
  // caller may therefore get an empty pointer.
  com_ptr<IVTSPEnumDevice> Enumerator() {
    com_ptr<IVTSPEnumDevice> e;
    EXPECT_EQ(Root()->EnumDevices(e.put()), S_OK);
    return e;
  }
  // The inner handles of every device a walk delivers.
  std::vector<ULONG> Walk() {
    // Reset follows below so that a walk starts at the first device wherever an earlier one left
    // the cursor.
    com_ptr<IVTSPEnumDevice> e = Enumerator();
    std::vector<ULONG> handles;
    EXPECT_EQ(e->Reset(), S_OK);
    com_ptr<IVTSPDevice> device;
    HRESULT hr;
    while ((hr = e->Next(device.put())) == S_OK) handles.push_back(InnerHandleOf(device.get()));
    // The loop stops on any result but S_OK, so this check separates the regular end from a
    // failure. An empty device set answers E_NOINTERFACE instead, so Walk needs at least one
    // device.
    EXPECT_EQ(hr, E_NOMORE_DEVICE);
    return handles;
  }
};

// An empty set differs from the end of a walk: the result is E_NOINTERFACE, not E_NOMORE_DEVICE,
// and the out pointer is set to null.
TEST_F(EnumTest, WithoutDevicesCountIsZeroAndFetchesGiveNoInterface) {
  AddPlugin("vtadcom_a");
  com_ptr<IVTSPEnumDevice> e = Enumerator();
  // A start value other than 0 proves that the call writes the count.
  ULONG count = 99;
  EXPECT_EQ(e->get_DeviceCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  IVTSPDevice* device = reinterpret_cast<IVTSPDevice*>(0x1);  // must be cleared
  EXPECT_EQ(e->Next(&device), E_NOINTERFACE);
  EXPECT_EQ(device, nullptr);
  device = reinterpret_cast<IVTSPDevice*>(0x1);
  EXPECT_EQ(e->Current(&device), E_NOINTERFACE);
  EXPECT_EQ(device, nullptr);
  // Next and Current both fetch through GetCurrentDevice, hence two lines here and one from each
  // caller below.
  EXPECT_EQ(LogCount("CVTSPEnumDevice::GetCurrentDevice() 1 : E_NOINTERFACE"), 2);
  EXPECT_EQ(LogCount("CVTSPEnumDevice::Next() GetCurrentDevice() : failed 0x80004002"), 1);
  EXPECT_EQ(LogCount("CVTSPEnumDevice::Current() GetCurrentDevice() : failed 0x80004002"), 1);
}

TEST_F(EnumTest, AWalkDeliversTheDevicesInOrderAndClampsAtTheEnd) {
  vttest::PluginControl& plugin = AddPlugin("vtadcom_a");
  // Handles 7 and 3 are in falling order, so a list sorted by handle would fail the checks below.
  plugin.AddDevice(DeviceRecord(7));
  plugin.AddDevice(DeviceRecord(3));
  com_ptr<IVTSPEnumDevice> e = Enumerator();
  com_ptr<IVTSPDevice> first, second, third, current;
  ASSERT_EQ(e->Reset(), S_OK);
  ASSERT_EQ(e->Next(first.put()), S_OK);
  ASSERT_EQ(e->Next(second.put()), S_OK);
  EXPECT_EQ(InnerHandleOf(first.get()), 7u);
  EXPECT_EQ(InnerHandleOf(second.get()), 3u);
  // Identifiers follow the position in the list, from 0x201 up, and not the inner handle.
  EXPECT_EQ(IdOf(first.get()), 0x201u);
  EXPECT_EQ(IdOf(second.get()), 0x202u);

  IVTSPDevice* untouched = reinterpret_cast<IVTSPDevice*>(0x1);
  // Two fetches have moved the cursor from 0 to 2, one past the last index. This call reports that
  // and puts the cursor back on index 1, which is why Current then succeeds with the second
  // device.
  EXPECT_EQ(e->Next(&untouched), E_NOMORE_DEVICE);
  EXPECT_EQ(untouched, reinterpret_cast<IVTSPDevice*>(0x1));  // left as it was
  EXPECT_EQ(LogCount("CVTSPEnumDevice::GetCurrentDevice() : E_NOMORE_DEVICE"), 1);
  EXPECT_EQ(LogCount("CVTSPEnumDevice::Next() GetCurrentDevice() : failed 0x80050009"), 1);
  ASSERT_EQ(e->Current(current.put()), S_OK);
  EXPECT_EQ(current.get(), second.get());
  ASSERT_EQ(e->Current(current.put()), S_OK);  // the cursor does not move
  EXPECT_EQ(current.get(), second.get());
}

TEST_F(EnumTest, ANegativeCursorIsClampedToTheFirstDevice) {
  vttest::PluginControl& plugin = AddPlugin("vtadcom_a");
  plugin.AddDevice(DeviceRecord(7));
  plugin.AddDevice(DeviceRecord(3));
  com_ptr<IVTSPEnumDevice> e = Enumerator();
  com_ptr<IVTSPDevice> device;
  // Skip accepts any distance; the range is checked by the next fetch, which fails once, moves the
  // cursor to the nearest end and lets the fetch after it succeed.
  ASSERT_EQ(e->Skip(-5), S_OK);
  EXPECT_EQ(e->Current(device.put()), E_NOMORE_DEVICE);
  EXPECT_EQ(LogCount("CVTSPEnumDevice::Current() GetCurrentDevice() : failed 0x80050009"), 1);
  ASSERT_EQ(e->Current(device.put()), S_OK);
  EXPECT_EQ(InnerHandleOf(device.get()), 7u);

  // Far beyond the end, in either direction, without overflow.
  ASSERT_EQ(e->Skip(0x7FFFFFFF), S_OK);
  // From index 0 the two skips add up to 0xFFFFFFFE, which is -2 as a signed 32-bit number. The
  // checks below expect just that: the failing fetch clamps to the first device, and Skip(1) then
  // reaches handle 3. From the last device, Skip(1) would have passed the end.
  ASSERT_EQ(e->Skip(0x7FFFFFFF), S_OK);
  EXPECT_EQ(e->Current(device.put()), E_NOMORE_DEVICE);
  ASSERT_EQ(e->Current(device.put()), S_OK);
  ASSERT_EQ(e->Skip(1), S_OK);
  ASSERT_EQ(e->Current(device.put()), S_OK);
  EXPECT_EQ(InnerHandleOf(device.get()), 3u);
}

TEST_F(EnumTest, GetDeviceLooksUpOrdinaryAndInternalDevices) {
  vttest::PluginControl& a = AddPlugin("vtadcom_a");
  vttest::PluginControl& b = AddPlugin("vtadcom_b");
  a.AddDevice(DeviceRecord(1));
  a.AddDevice(DeviceRecord(2));
  const VTSP_DEVICE_INFO internalA = DeviceRecord(0x90);
  a.SetInternalDevice(&internalA);
  b.AddDevice(DeviceRecord(5));
  const VTSP_DEVICE_INFO internalB = DeviceRecord(0x91);
  b.SetInternalDevice(&internalB);

  struct Row {
    ULONG id;
    ULONG innerHandle;  // 0: no device
  };
  // Ordinary identifiers run on across the plug-ins, so the first device of the second plug-in is
  // 0x203. An internal device gets 0xA0000100 plus the one-based position of its plug-in. The
  // misses include the values just outside both ranges, such as 0x200 and 0x204.
  const Row rows[] = {{0x201, 1},        {0x202, 2},        {0x203, 5}, {0xA0000101, 0x90}, {0xA0000102, 0x91},
                      {0, 0},            {0x200, 0},        {0x204, 0}, {0xA0000100, 0},    {0xA0000103, 0},
                      {0xFFFFFFFF, 0}};
  com_ptr<IVTSPEnumDevice> e = Enumerator();
  for (const Row& row : rows) {
    // Names the row in a failure message, in decimal: 0x201 shows as 513.
    SCOPED_TRACE(row.id);
    com_ptr<IUnknown> found;
    com_ptr<IVTSPDevice> viaRoot;
    if (row.innerHandle == 0) {
      EXPECT_EQ(e->GetDevice(row.id, found.put()), E_NOINTERFACE);
      EXPECT_EQ(Root()->GetDevice(row.id, viaRoot.put()), E_NOINTERFACE);
      EXPECT_EQ(found, nullptr);
      EXPECT_EQ(viaRoot, nullptr);
      continue;
    }
    ASSERT_EQ(e->GetDevice(row.id, found.put()), S_OK);
    ASSERT_EQ(Root()->GetDevice(row.id, viaRoot.put()), S_OK);
    // The hidden lookup hands out the device's IVTSPDevice.
    EXPECT_EQ(found.get(), static_cast<IUnknown*>(viaRoot.get()));
    EXPECT_EQ(InnerHandleOf(viaRoot.get()), row.innerHandle);
    EXPECT_EQ(IdOf(viaRoot.get()), row.id);
  }
  // Internal devices are not counted and not walked.
  ULONG count = 0;
  EXPECT_EQ(e->get_DeviceCount(&count), S_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_THAT(Walk(), ElementsAre(1u, 2u, 5u));
}

TEST_F(EnumTest, APlugInThatRefusesInitializeLeavesTheOthersWithIndexesZeroAndOne) {
  vttest::PluginControl& refusing = AddPlugin("vtadcom_a");
  vttest::PluginControl& second = AddPlugin("vtadcom_b");
  vttest::PluginControl& third = AddPlugin("vtadcom_c");
  refusing.AddDevice(DeviceRecord(1));
  second.AddDevice(DeviceRecord(2));
  third.AddDevice(DeviceRecord(3));
  // Has to be set before the first Walk, which creates the root and so initializes the plug-ins.
  refusing.SetResult("VTSP_Initialize", static_cast<int32_t>(0x80004005));

  EXPECT_THAT(Walk(), ElementsAre(2u, 3u));
  EXPECT_EQ(LogCount("CVTSPEnumDevice::InitializeDeviceArray() m_arManufactureArray[i]->Initialize() : failed "
                     "0x80004005"),
            1);
  EXPECT_FALSE(refusing.IsInitialized());

  // The plug-in index each controller was given comes back with its reports and
  // names the controller that asks the plug-in for the new device.
  second.ArriveDevice(DeviceRecord(20), 0, 0, true);
  third.ArriveDevice(DeviceRecord(30), 0, 0, true);
  vttest::Call call{};
  // With the refusing plug-in still counted, the second would have index 1 and its report would
  // lead to the third. Finding handle 20 here and 30 there shows that the indexes were closed up.
  ASSERT_TRUE(second.LastCall("VTSP_GetDeviceInfo", &call));
  EXPECT_EQ(call.handle, 20u);
  ASSERT_TRUE(third.LastCall("VTSP_GetDeviceInfo", &call));
  EXPECT_EQ(call.handle, 30u);
  EXPECT_THAT(Sink().Calls(), ElementsAre(Notify(1725, 0x203, 0), Notify(1725, 0x204, 0)));
  // Arrivals go to the end of the whole list, so 20 follows 3 although it belongs to the same
  // plug-in as 2.
  EXPECT_THAT(Walk(), ElementsAre(2u, 3u, 20u, 30u));

  // Only the controllers of the array are terminated.
  ReleaseRoot();
  EXPECT_EQ(refusing.CallCount("VTSP_Terminate"), 0u);
  EXPECT_EQ(second.CallCount("VTSP_Terminate"), 1u);
  EXPECT_EQ(third.CallCount("VTSP_Terminate"), 1u);
}

TEST_F(EnumTest, DevicesAreListedInPlugInOrderThenDeviceOrder) {
  vttest::PluginControl& b = AddPlugin("vtadcom_b");
  // Added second but listed first, so the order of adding does not decide. Within a plug-in its
  // own order stays, 12 before 11.
  vttest::PluginControl& a = AddPlugin("vtadcom_a");
  b.AddDevice(DeviceRecord(21));
  b.AddDevice(DeviceRecord(22));
  a.AddDevice(DeviceRecord(12));
  a.AddDevice(DeviceRecord(11));
  EXPECT_THAT(Walk(), ElementsAre(12u, 11u, 21u, 22u));
  std::vector<ULONG> ids;
  for (ULONG id = 0x201; id <= 0x204; ++id) ids.push_back(InnerHandleOf(Device(id).get()));
  EXPECT_THAT(ids, ElementsAre(12u, 11u, 21u, 22u));
}

TEST_F(EnumTest, NullOutPointersAreRefused) {
  AddPlugin("vtadcom_a").AddDevice(DeviceRecord(1));
  com_ptr<IVTSPEnumDevice> e = Enumerator();
  EXPECT_EQ(e->Next(nullptr), E_POINTER);
  EXPECT_EQ(e->Current(nullptr), E_POINTER);
  EXPECT_EQ(e->get_DeviceCount(nullptr), E_POINTER);
  EXPECT_EQ(e->GetDevice(0x201, nullptr), E_POINTER);
  EXPECT_EQ(Root()->GetDevice(0x201, nullptr), E_POINTER);
  EXPECT_EQ(Root()->EnumDevices(nullptr), E_POINTER);
  EXPECT_EQ(Root()->get_DeviceCount(nullptr), E_POINTER);
  // The cursor did not move.
  com_ptr<IVTSPDevice> device;
  // With a single device, one step taken by the refused Next would have put the cursor past the
  // end, and this call would return E_NOMORE_DEVICE.
  EXPECT_EQ(e->Next(device.put()), S_OK);
}

}  // namespace
}  // namespace vtcore
