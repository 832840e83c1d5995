/*
 * Wraps a Windows critical section in an object that creates and deletes it, with a scoped guard
 * that enters on construction and leaves on destruction.
 */
#include "foundation/locks.h"

CMyCriticalSection::CMyCriticalSection() { InitializeCriticalSection(&m_section); }
CMyCriticalSection::~CMyCriticalSection() { DeleteCriticalSection(&m_section); }
void CMyCriticalSection::Enter() { EnterCriticalSection(&m_section); }
void CMyCriticalSection::Leave() { LeaveCriticalSection(&m_section); }

CAutoCriticalSection::CAutoCriticalSection(CRITICAL_SECTION* section) : m_section(section) {
  if (m_section) EnterCriticalSection(m_section);
}

CAutoCriticalSection::CAutoCriticalSection(CMyCriticalSection* section)
    : CAutoCriticalSection(section ? section->Get() : nullptr) {}

CAutoCriticalSection::~CAutoCriticalSection() {
  // A guard built from null entered nothing, so it has nothing to leave.
  if (m_section) LeaveCriticalSection(m_section);
}
