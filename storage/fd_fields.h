// The read-only DSS fields that the device plug-in (Fd family, VTSP_FD_DssGet<F>)
// and the file-access library (NtFd family, NtFD_Get<F>) both report, once each:
// the storage object's getters FdDssGet<F> and NtFdDssGet<F> are made from these
// rows.
//
// Number rows: X(F, width at the plug-in, width at the library, how the value comes
// back). Passed: the library's result is returned as it is. Widened: the value is
// read into a zeroed temporary of its width and zero-extended into the client's
// 32-bit variable, and the result is S_OK; on failure the variable is not touched.
#pragma once

// clang-format off
#define VT_DSS_NUMBER_FIELDS(X)                                   \
  X(EncryptStatus,         uint32_t, uint32_t, Passed)            \
  X(VerbalCommentStatus,   uint32_t, uint32_t, Passed)            \
  X(LicenseID,             uint32_t, uint32_t, Passed)            \
  X(CompressionMode,       uint8_t,  uint32_t, Widened)           \
  X(JobNumber,             uint32_t, uint32_t, Passed)            \
  X(RecTimeLength,         uint32_t, uint32_t, Passed)            \
  X(PriorityLevel,         uint8_t,  uint32_t, Widened)           \
  X(StatusWord,            uint16_t, uint32_t, Widened)           \
  X(ObjectWord,            uint16_t, uint16_t, Widened)           \
  X(ProcessWord,           uint16_t, uint16_t, Widened)           \
  X(AttributeFlag,         uint8_t,  uint8_t,  Widened)           \
  X(IndexMarkCapacity,     uint16_t, uint16_t, Widened)           \
  X(Quality,               uint8_t,  uint8_t,  Widened)           \
  X(OptionItemCapacity,    uint16_t, uint16_t, Widened)           \
  X(DssStatus,             uint8_t,  uint8_t,  Widened)           \
  X(PriorityStatus,        uint8_t,  uint8_t,  Widened)           \
  X(PlaybackPosition,      uint32_t, uint32_t, Widened)           \
  X(VerbalCommentCapacity, uint16_t, uint16_t, Widened)
#define VT_DSS_TEXT_FIELDS(X) X(AuthorID) X(TypistID) X(WorkTypeID) X(Notes)
#define VT_DSS_DATE_FIELDS(X) X(RecStartDateTime) X(RecEndDateTime)
// clang-format on
