// The accelerator registration of one device, shared by its microphone-configuration
// objects (CVTSPLivemicConfiguration and CVTSPLivemicConfigurationEx).
//
// The plug-in keeps one accelerator callback per device, and its unregister record
// (null callback, null context) cannot tell two registrants apart. So the device has
// one registration, made when the first of its objects' sinks arrives and dropped
// when the last one leaves; every event goes to each sink registered, in the order
// they arrived. Neither object's Advise or UnAdvise cuts off the other's events.
//
// The plug-in's callback context is a number that names the registration, never an
// object's address: an event that arrives after the registration is gone (a late
// one, or one in flight during the last UnAdvise) finds nothing and is dropped.
//
// Locks: the registration lock serialises registration changes together with their
// plug-in calls; the event path never takes it. A sink is called holding a
// reference to it and no lock, so it may call Advise or UnAdvise, or release the
// last reference to its configuration object, from inside its notification. A
// client thread that waits for a delivery on another thread (UnAdvise, the last
// release) dispatches meanwhile when it is in a single-threaded apartment: the sink
// may be sending to one of its windows.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "foundation/apartment_wait.h"
#include "platform/win32.h"
#include "plugins/include/vtsp_plugin.h"
#include "server/com/com_ptr.h"
#include "server/interfaces/vtadsp.h"

class CDeviceContext;

namespace vt::microphone {

using vt::com::com_ptr;

class AcceleratorRegistration;

// One configuration object's sink as the registration delivers to it. It outlives
// its object while a delivery to it runs.
class AcceleratorSink {
 public:
  // `className` names the object in its trace lines (a literal).
  explicit AcceleratorSink(const char* className) : m_className(className) {}
  AcceleratorSink(const AcceleratorSink&) = delete;
  AcceleratorSink& operator=(const AcceleratorSink&) = delete;

  // The registration this sink is part of, or null when no sink is registered.
  std::shared_ptr<AcceleratorRegistration> Registration();

  // One event: the sink's OnAcceleratorNotify with the values unchanged, a failure
  // traced; S_OK when no sink is registered.
  HRESULT Deliver(USHORT param1, ULONG param2, ULONG param3) noexcept;

 private:
  friend class AcceleratorRegistration;
  // Sets the sink when none is (false when one is registered).
  bool Attach(IVTSPAcceleratorNotification* sink, std::shared_ptr<AcceleratorRegistration> registration);
  // Takes the sink out (null when none).
  com_ptr<IVTSPAcceleratorNotification> Detach();
  // Waits until the deliveries that other threads are running to this sink are over.
  void WaitForDeliveries();

  const char* const m_className;
  std::mutex m_mutex;
  DispatchingCondition m_idle;  // a client thread in a single-threaded apartment dispatches while it waits
  com_ptr<IVTSPAcceleratorNotification> m_sink;
  std::shared_ptr<AcceleratorRegistration> m_registration;  // while a sink is registered
  unsigned m_delivering = 0;                                 // deliveries in progress (any thread)
};

class AcceleratorRegistration : public std::enable_shared_from_this<AcceleratorRegistration> {
 public:
  // The registration of the device behind `context` (the existing one while any
  // object holds it, else a new one); null without memory.
  static std::shared_ptr<AcceleratorRegistration> Of(CDeviceContext* context) noexcept;
  ~AcceleratorRegistration();
  AcceleratorRegistration(const AcceleratorRegistration&) = delete;
  AcceleratorRegistration& operator=(const AcceleratorRegistration&) = delete;

  // Registers `sink` for `holder`. False in *taken when the holder has a sink
  // already (nothing changes). Otherwise the sink stays registered and the result
  // is the plug-in's when this sink made the device's registration (the first
  // one, or one after the plug-in refused), else S_OK without a plug-in call.
  HRESULT Add(const std::shared_ptr<AcceleratorSink>& holder, IVTSPAcceleratorNotification* sink, bool* taken) noexcept;
  // Removes the holder's sink. When it was the last, the plug-in's registration
  // is dropped first (the result is the plug-in's, else S_OK). Then waits until
  // deliveries to it on other threads are over; *removed tells whether there was
  // a sink. The sink's reference goes when the call returns.
  HRESULT Remove(const std::shared_ptr<AcceleratorSink>& holder, bool* removed) noexcept;

  // The plug-in's callback (VTSP_ACCELERATOR_CALLBACK).
  static VTSP_RESULT VTSP_CALL OnAcceleratorNotify(void* context, uint16_t param1, uint32_t param2,
                                                   uint32_t param3) noexcept;

 private:
  AcceleratorRegistration(CDeviceContext* context, uintptr_t id);
  // Every registered sink gets the event; the first failure is the answer.
  HRESULT Notify(USHORT param1, ULONG param2, ULONG param3) noexcept;

  CDeviceContext* const m_context;  // one reference of its own
  const uintptr_t m_id;              // the callback context the plug-in holds
  std::recursive_mutex m_registrationLock;
  bool m_registered = false;  // the plug-in accepted the callback (registration lock)
  std::mutex m_listLock;
  std::vector<std::shared_ptr<AcceleratorSink>> m_sinks;  // in the order they arrived (list lock)
};

}  // namespace vt::microphone
