// The Dss and NtFD exports of the file-access library. The library does not read
// DSS files yet: each of them answers VTCF_E_NOT_SUPPORTED and touches nothing.
#include "storage/include/vtcfasv.h"

#if defined(__GNUC__)
#  pragma GCC diagnostic ignored "-Wunused-parameter"
#endif

#define VTCF_NOT_SUPPORTED(name, member, params) \
  VTCF_EXPORT VTCF_RESULT VTCF_CALL name params { return VTCF_E_NOT_SUPPORTED; }
VTCFASV_DSS_EXPORTS(VTCF_NOT_SUPPORTED)
VTCFASV_NTFD_EXPORTS(VTCF_NOT_SUPPORTED)
#undef VTCF_NOT_SUPPORTED
