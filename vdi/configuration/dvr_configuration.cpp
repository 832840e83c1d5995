/*
 * Binds a configuration object to one live device context and carries its property calls to the
 * plug-in through that context. DeviceInitialize comes first: it stores the context, creates the
 * aggregated hub object and derives the folder count and name limit that the folder-name calls
 * later check against. Getters read into local storage and turn a plug-in failure into S_FALSE,
 * while setters hand the plug-in's own result back. FinalRelease drops the hub, then the context.
 */
#include "vdi/configuration/dvr_configuration.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "foundation/result_codes.h"
#include "foundation/text.h"
#include "foundation/trace_return.h"
#include "plugins/include/vtsp_vdi_records.h"
#include "plugins/plugin_controller.h"
#include "vdi/configuration/configuration_class.h"

VT_TRACE_CLASS("CVTSPDVRConfiguration", "()");

namespace {

// The records DeviceInitialize reads for the folder limits.
using vtsp::vdi::Field;
using vtsp::vdi::FindField;
using vtsp::vdi::kRecordCoreInfo;
// The results initialise constexpr references, so the lookup runs at compile time; a null from
// FindField could not be dereferenced there and would stop the build.
constexpr const Field& CoreField(std::string_view name) { return *FindField(kRecordCoreInfo, name); }
constexpr const Field& kCoreVersion = CoreField("dwVersion");
constexpr const Field& kCoreVoiceFolders = CoreField("NumOfMaxVoiceFolder");      // its low byte counts
constexpr const Field& kCoreFmFolders = CoreField("NumOfMaxFmFolder");            // from version 311
constexpr const Field& kCoreFolderInfoFile = CoreField("SupportFolderInfoFile");  // from version 310

// Folder-name limits in ANSI bytes.
constexpr ULONG kFolderNameLimitNoCore = 8;     // not even the core record is readable
constexpr ULONG kFolderNameLimitGeneral = 16;   // the basic general record is readable
constexpr ULONG kFolderNameLimitInfoFile = 62;  // the recorder keeps a folder information file

// The string exports' buffers: 256 characters, of which the plug-in may fill 255.
constexpr uint32_t kTextCapacity = 255;
using TextBuffer = WCHAR[kTextCapacity + 1];

// Both ends are allowed: 0 and 100000000 are refused.
constexpr ULONG kJobNumberMin = 1;
constexpr ULONG kJobNumberMax = 99999999;
constexpr BYTE kDownloadProgressMax = 100;
constexpr int kContrastOffsetLimit = 5;  // -5 to +5, as a signed byte

// Writes the record's size into its first four bytes, which the callers do before passing the
// buffer to the plug-in. memcpy is used because a BYTE array need not be aligned for a uint32_t.
void PresetSize(BYTE* record, DWORD size) {
  const uint32_t v = size;
  std::memcpy(record, &v, sizeof v);
}

// The buffer's text up to its zero, trailing blanks removed, as a new BSTR.
HRESULT TextToBstr(const TextBuffer& buffer, BSTR* pVal) {
  return VtIdentityToBstr(std::span<const WCHAR>(buffer, kTextCapacity + 1), pVal);
}

}  // namespace

void CVTSPDVRConfiguration::FinalRelease() noexcept {
  // The hub and its objects borrow the context: they go first.
  m_pIVTSPVetlraDeviceInfo = nullptr;
  // Gives back the reference taken in DeviceInitialize; the pointer is null if no context was ever
  // bound.
  if (m_pServiceProvider != nullptr) {
    m_pServiceProvider->Release();
    m_pServiceProvider = nullptr;
  }
}

// ---- binding -----------------------------------------------------------------------

HRESULT CVTSPDVRConfiguration::DeviceInitialize(ULONG* pObject) noexcept {
  // An object is bound once: a further call keeps the first context and returns S_FALSE without
  // looking at pObject.
  VT_RETURN_IF(m_pServiceProvider != nullptr, S_FALSE);
  // Only a device context that this module made and that still exists is taken.
  CDeviceContext* context = CDeviceContext::AcquireLive(pObject);
  VT_RETURN_IF(context == nullptr, E_INVALIDARG);
  m_pServiceProvider = context;

  // The hub is aggregated into this object, and COM requires an aggregated creation to ask for
  // IID_IUnknown. Failure here does not undo the binding: the pointer stays null, DeviceInitialize
  // still returns S_OK, and QueryHub later answers E_NOINTERFACE.
  if (FAILED(VT_TRACED(CoCreateInstance(CLSID_VTSPVeltraDeviceInfo, controlling_unknown(), CLSCTX_INPROC_SERVER,
                                        IID_IUnknown, m_pIVTSPVetlraDeviceInfo.put_void()),
                       "CoCreateInstance() : failed")))
    m_pIVTSPVetlraDeviceInfo = nullptr;

  ReadFolderLimits();
  return S_OK;
}

// Reads the core record for the folder count, then picks the name limit: 8 bytes without a core
// record, 16 if the basic general record is readable, otherwise 62 if the recorder reports a
// folder information file. If none of these applies, the limit keeps its earlier value. When the
// core read fails, the folder count is left as it was too.
void CVTSPDVRConfiguration::ReadFolderLimits() noexcept {
  BYTE core[kRecordCoreInfo.size] = {};
  PresetSize(core, kRecordCoreInfo.size);
  if (FAILED(Plugin(
          [&](const CDeviceContext& c) { return c.VDI_RecordCoreInfo(VDI_MODE_GET, static_cast<void*>(core)); }))) {
    m_FolderNameLimit = kFolderNameLimitNoCore;
    return;
  }
  const uint32_t version = vtsp::vdi::ReadUnsigned(core, kCoreVersion);
  m_FolderCount = core[kCoreVoiceFolders.offset];
  // The FM count is trusted only from version 311. With 5 voice folders and 1 FM folder the total
  // is 6; at version 310 it stays 5.
  if (version >= 311 && vtsp::vdi::ReadUnsigned(core, kCoreFmFolders) != 0)
    m_FolderCount = static_cast<BYTE>(m_FolderCount + core[kCoreFmFolders.offset]);

  BYTE general[vtsp::vdi::kBasicGeneralSetting.size] = {};
  PresetSize(general, vtsp::vdi::kBasicGeneralSetting.size);
  if (SUCCEEDED(Plugin([&](const CDeviceContext& c) {
        return c.VDI_BasicGeneralSetting(VDI_MODE_GET, static_cast<void*>(general));
      }))) {
    // This case wins over the information file: a version 311 recorder offering both gets 16, not
    // 62.
    m_FolderNameLimit = kFolderNameLimitGeneral;
  } else if (version >= 310 && vtsp::vdi::ReadUnsigned(core, kCoreFolderInfoFile) != VDI_NOT_SUPPORTED) {
    m_FolderNameLimit = kFolderNameLimitInfoFile;
  }
}

// The pointer is lent without AddRef, so the caller must not release it or use it beyond this
// object's hold on the context. Before binding it is null, still with S_OK.
HRESULT CVTSPDVRConfiguration::GetServiceProviderCtrl(ULONG** pServiceProvider) noexcept {
  VT_RETURN_IF(pServiceProvider == nullptr, E_POINTER);
  *pServiceProvider = reinterpret_cast<ULONG*>(m_pServiceProvider);
  return S_OK;
}

// ---- the hub -------------------------------------------------------------------------

HRESULT CVTSPDVRConfiguration::QueryHub(REFIID riid, void** ppObject) noexcept {
  VT_TRACE_AS("QueryVeltraDeviceInfo()");
  VT_RETURN_IF(ppObject == nullptr, E_POINTER);
  *ppObject = nullptr;
  // The hub is missing either before DeviceInitialize or when its creation failed there; the
  // caller's pointer has already been cleared.
  VT_RETURN_IF(!m_pIVTSPVetlraDeviceInfo, E_NOINTERFACE);
  return VT_TRACED(m_pIVTSPVetlraDeviceInfo->QueryInterface(riid, ppObject),
                   "m_pIVTSPVetlraDeviceInfo->QueryInterface() : failed");
}

HRESULT CVTSPDVRConfiguration::QueryVeltraDeviceInfo(IVTSPVeltraDeviceInfo** ppObject) noexcept {
  return QueryHub(IID_IVTSPVeltraDeviceInfo, reinterpret_cast<void**>(ppObject));
}

HRESULT CVTSPDVRConfiguration::QueryVeltraDeviceInfoEx(REFIID riid, void** ppObject) noexcept {
  return QueryHub(riid, ppObject);
}

// ---- user ID and serial ID -----------------------------------------------------------

HRESULT CVTSPDVRConfiguration::get_UserID(BSTR* pVal) noexcept {
  VT_RETURN_IF(pVal == nullptr, E_POINTER);
  *pVal = nullptr;
  TextBuffer buffer = {};
  uint32_t length = 0;
  const HRESULT hr = Plugin([&](const CDeviceContext& c) { return c.DVR_GetUserID(buffer, kTextCapacity, &length); });
  VT_RETURN_IF(FAILED(hr), S_FALSE);
  // The plug-in is told 255, so the 256th character is reserved for this zero, which bounds the
  // text whatever the export wrote. The returned length is not used.
  buffer[kTextCapacity] = 0;
  return TextToBstr(buffer, pVal);
}

HRESULT CVTSPDVRConfiguration::put_UserID(BSTR newVal) noexcept {
  size_t bytes = 0;
  VT_RETURN_IF_FAILED_MSG(VtAnsiByteLength(newVal, &bytes), "VtAnsiByteLength() : failed");
  // The limit counts ANSI bytes although the plug-in receives UTF-16, so a character that takes
  // two ANSI bytes uses up two of it.
  VT_RETURN_IF(bytes > kUserIdLimit, E_INVALIDARG);
  TextBuffer buffer;
  const uint32_t length = VtCopyToWideBuffer(newVal, buffer);
  return VT_TRACED(
      Plugin([&](const CDeviceContext& c) { return c.DVR_SetUserID(static_cast<const WCHAR*>(buffer), length); }),
      "m_pServiceProvider->DVR_SetUserID() : failed");
}

HRESULT CVTSPDVRConfiguration::get_SerialID(BSTR* pVal) noexcept {
  VT_RETURN_IF(pVal == nullptr, E_POINTER);
  *pVal = nullptr;
  TextBuffer buffer = {};
  uint32_t length = 0;
  const HRESULT hr = Plugin([&](const CDeviceContext& c) { return c.DVR_GetSerialID(buffer, kTextCapacity, &length); });
  // As with the user ID, a failed read gives S_FALSE and a null string, so callers must test for
  // S_OK and not just SUCCEEDED.
  VT_RETURN_IF(FAILED(hr), S_FALSE);
  buffer[kTextCapacity] = 0;
  return TextToBstr(buffer, pVal);
}

// ---- folder names ----------------------------------------------------------------------

HRESULT CVTSPDVRConfiguration::GetFolderName(DWORD volume, BYTE folder, BSTR* pVal) noexcept {
  VT_TRACE_AS("get_FolderName()");
  VT_RETURN_IF(pVal == nullptr, E_POINTER);
  *pVal = nullptr;
  // The count itself is a valid index: with a count of 6, folders 0 to 6 pass and 7 is refused.
  if (folder > m_FolderCount) return E_INVALIDARG;
  TextBuffer buffer = {};
  uint32_t length = 0;
  const HRESULT hr = Plugin([&](const CDeviceContext& c) {
    return c.DVR_GetFolderName(static_cast<uint32_t>(volume), folder, buffer, kTextCapacity, &length);
  });
  if (FAILED(VT_TRACED(hr, "m_pServiceProvider->DVR_GetFolderName() : failed"))) return S_FALSE;
  buffer[kTextCapacity] = 0;
  return TextToBstr(buffer, pVal);
}

HRESULT CVTSPDVRConfiguration::PutFolderName(DWORD volume, BYTE folder, BSTR newVal) noexcept {
  VT_TRACE_AS("put_FolderName()");
  size_t bytes = 0;
  VT_RETURN_IF_FAILED_MSG(VtAnsiByteLength(newVal, &bytes), "VtAnsiByteLength() : failed");
  // Both bounds come from ReadFolderLimits. With a limit of 16, a 16-byte name passes and a
  // 17-byte one is refused before the plug-in is called.
  VT_RETURN_IF(bytes > m_FolderNameLimit || folder > m_FolderCount, E_INVALIDARG);
  TextBuffer buffer;
  const uint32_t length = VtCopyToWideBuffer(newVal, buffer);
  return VT_TRACED(Plugin([&](const CDeviceContext& c) {
                     return c.DVR_SetFolderName(static_cast<uint32_t>(volume), folder,
                                                static_cast<const WCHAR*>(buffer), length);
                   }),
                   "m_pServiceProvider->DVR_SetFolderName() : failed");
}

// The properties without a volume argument address volume 0; the Ex forms pass the caller's volume
// on unchecked.
HRESULT CVTSPDVRConfiguration::get_FolderName(BYTE bFolder, BSTR* pVal) noexcept {
  return GetFolderName(0, bFolder, pVal);
}
HRESULT CVTSPDVRConfiguration::put_FolderName(BYTE bFolder, BSTR newVal) noexcept {
  return PutFolderName(0, bFolder, newVal);
}
HRESULT CVTSPDVRConfiguration::get_FolderNameEx(BYTE bVolume, BYTE bFolder, BSTR* pVal) noexcept {
  return GetFolderName(bVolume, bFolder, pVal);
}
HRESULT CVTSPDVRConfiguration::put_FolderNameEx(BYTE bVolume, BYTE bFolder, BSTR newVal) noexcept {
  return PutFolderName(bVolume, bFolder, newVal);
}

// ---- clock, job number, download progress, contrast ---------------------------------

HRESULT CVTSPDVRConfiguration::put_DateAndTime(DATE newVal) noexcept {
  // A DATE is a double whose whole part counts days and whose fraction is the time of day, .5
  // being noon. No range is checked here.
  return VT_TRACED(Plugin([&](const CDeviceContext& c) { return c.DVR_SetDateAndTime(static_cast<double>(newVal)); }),
                   "m_pServiceProvider->DVR_SetDateAndTime() : failed");
}

HRESULT CVTSPDVRConfiguration::get_JobNumber(ULONG* pVal) noexcept {
  VT_RETURN_IF(pVal == nullptr, E_POINTER);
  // Starts from the caller's value, so a plug-in that fails without writing leaves *pVal
  // unchanged. The caller must therefore initialise it.
  uint32_t value = static_cast<uint32_t>(*pVal);
  const HRESULT hr = Plugin([&](const CDeviceContext& c) { return c.DVR_GetJobNumber(&value); });
  *pVal = value;
  VT_RETURN_IF(FAILED(hr), S_FALSE);
  return S_OK;
}

HRESULT CVTSPDVRConfiguration::put_JobNumber(ULONG newVal) noexcept {
  VT_RETURN_IF(newVal < kJobNumberMin || newVal > kJobNumberMax, E_INVALIDARG);
  return Plugin([&](const CDeviceContext& c) { return c.DVR_SetJobNumber(static_cast<uint32_t>(newVal)); });
}

HRESULT CVTSPDVRConfiguration::put_DownloadProgress(BYTE newVal) noexcept {
  // BYTE is unsigned, so only the upper end needs a test: 100 passes, 101 does not.
  VT_RETURN_IF(newVal > kDownloadProgressMax, E_INVALIDARG);
  return Plugin([&](const CDeviceContext& c) { return c.DVR_SetDownloadProgress(newVal); });
}

HRESULT CVTSPDVRConfiguration::get_ContrastOffset(BYTE* pVal) noexcept {
  VT_RETURN_IF(pVal == nullptr, E_POINTER);
  // The export writes a 32-bit value; the property is its low byte.
  uint32_t value = *pVal;
  // Passing pVal directly would let a four-byte write run past the caller's single byte. An offset
  // of -3 written as 0xFFFFFFFD comes back as 0xFD.
  const HRESULT hr = Plugin([&](const CDeviceContext& c) { return c.DVR_GetContrastOffset(&value); });
  *pVal = static_cast<BYTE>(value);
  VT_RETURN_IF(FAILED(hr), S_FALSE);
  return S_OK;
}

HRESULT CVTSPDVRConfiguration::put_ContrastOffset(BYTE newVal) noexcept {
  // The byte is read as signed for the range test only: 0xFB is -5 and passes, 0xFA is -6 and is
  // refused. The plug-in receives the original byte.
  const int offset = static_cast<signed char>(newVal);
  VT_RETURN_IF(offset < -kContrastOffsetLimit || offset > kContrastOffsetLimit, E_INVALIDARG);
  return Plugin([&](const CDeviceContext& c) { return c.DVR_SetContrastOffset(newVal); });
}

namespace vt::vdi {
// The class itself is in the global namespace; this function sits in vt::vdi to match its
// declaration in configuration_class.h.
HRESULT CreateDVRConfiguration(IUnknown* outer, REFIID riid, void** ppv) noexcept {
  return com::create_instance<CVTSPDVRConfiguration>(outer, riid, ppv);
}
}  // namespace vt::vdi
