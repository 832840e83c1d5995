// A module that is no in-process server: it lacks DllGetClassObject.
#include "platform/win32.h"

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_OK; }
