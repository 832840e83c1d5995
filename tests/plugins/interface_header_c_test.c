/* The plug-in interface header is plain C as well: this file only has to compile
 * (its record checks are compile-time assertions). */
#include "vtsp_plugin.h"

/* A C plug-in's export, declared through the interface's own types. */
VTSP_RESULT VtCPluginProbe(VTSP_DEVICE_INFO* info);
VTSP_RESULT VtCPluginProbe(VTSP_DEVICE_INFO* info) {
  VTSP_PFN_EnumDeviceInfo self = &VtCPluginProbe;
  (void)self;
  info->dwSize = VTSP_DEVICE_INFO_SIZE;
  return (VTSP_RESULT)VTSP_PackText8("ab");
}
