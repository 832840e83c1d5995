// Locks shared by every object with state touched from several threads: a
// recursive critical section that objects embed by value, and a scoped lock that a
// method declares for its whole body so that every return path releases it.
#pragma once

#include "platform/win32.h"

class CMyCriticalSection {
 public:
  CMyCriticalSection();
  virtual ~CMyCriticalSection();
  CMyCriticalSection(const CMyCriticalSection&) = delete;
  CMyCriticalSection& operator=(const CMyCriticalSection&) = delete;

  void Enter();
  void Leave();
  CRITICAL_SECTION* Get() { return &m_section; }

 private:
  CRITICAL_SECTION m_section;
};

class CAutoCriticalSection {
 public:
  // Enters the section unless the pointer is null; the destructor leaves it.
  explicit CAutoCriticalSection(CRITICAL_SECTION* section);
  explicit CAutoCriticalSection(CMyCriticalSection* section);
  virtual ~CAutoCriticalSection();
  CAutoCriticalSection(const CAutoCriticalSection&) = delete;
  CAutoCriticalSection& operator=(const CAutoCriticalSection&) = delete;

 private:
  CRITICAL_SECTION* m_section;
};
