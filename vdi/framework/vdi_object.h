// The base of every VDI class. A class is its tables plus the few rules that are
// its own:
//
//   class CVTSPBasicPlaybackSetting final
//       : public vdi::setting<CVTSPBasicPlaybackSetting, IVTSPBasicPlaybackSetting4> {
//    public:
//     using coclass = vt::idl::VTSPBasicPlaybackSetting;
//     static constexpr const char* class_name = "CVTSPBasicPlaybackSetting";
//     static constexpr const vtsp::vdi::RecordLayout& layout = vtsp::vdi::kBasicPlaybackSetting;
//     static constexpr auto capabilities = vdi::reads(vtsp::vdi::kPlaybackSupportInfo);  // optional
//     static constexpr const vdi::trace_style& style = vdi::calls_style;
//     static constexpr vdi::property properties[] = {{"Volume", vdi::lim(0, 30)}, ...};  // optional
//     // rules of its own, chosen by member name:
//     HRESULT on(vdi::method<"get_PlayOptionArbiterInfo">, ULONG IndexNo, BYTE* pVal);
//   };
//
// A rule of its own writes its failure lines in one line each (foundation/trace_return.h),
// naming the class and the member as the class's style does:
//     HRESULT on(vdi::method<"GetIconData"> m, BYTE* arVal) {
//       VT_TRACE_AS(m.text);
//       VT_RETURN_IF(FAILED(hr), S_FALSE);  // "CVTSPRecordIconData::GetIconData : S_FALSE"
//
// Every vtable member of the interface chain comes to member<"name">(args...)
// (through the generated forwarders), which picks, at compile time:
//   1. the class's on(method<"name">, args...), when it has one;
//   2. Flush, Set, Reset (settings), Refresh, get_Version: the framework's operation;
//   3. get_X: the row X (or, without a row, the record field X) from the device copy
//      (pending copy where the row says so): integers zero-extended to the
//      property's type, text by the text-field rule; null out-pointer: E_POINTER;
//   4. put_X: the row X's rule on the pending copy.
// A class whose record read is more than one read gives HRESULT UpdateCurrentSetting()
// (it may call vdi().update_current_setting() for the plain part); the operations
// that re-read use it.
// A member that none of these serves, a name the record lacks, or a row whose rule
// does not suit the field's kind stops the build. No exception leaves a member.
#pragma once

#include <span>
#include <string_view>
#include <type_traits>

#include "foundation/trace_return.h"
#include "server/com/guard.h"
#include "server/com/object.h"
#include "server/interfaces/vtadsp.h"
#include "vdi/framework/engine.h"
#include "vdi/framework/forwarders.h"
#include "vdi/framework/member_name.h"

namespace vt::vdi {

template <member_name N>
inline constexpr bool no_rule_for_member = false;

template <class D, class I, object_kind K>
class record_object : public forwarder_t<I, D, com::object<D, I>> {
 public:
  static constexpr bool is_setting = K == object_kind::setting;
  // The class its own rules' lines name (see foundation/trace_return.h).
  static const ::vt::trace_class vt_trace_class;

  HRESULT FinalConstruct() noexcept { return m_vdi.final_construct(static_cast<I*>(this)); }

  template <member_name N, class... A>
  HRESULT member(A&&... args) noexcept {
    constexpr std::string_view name = N.view();
    D& self = static_cast<D&>(*this);
    if constexpr (requires { self.on(method<N>{}, std::forward<A>(args)...); }) {
      return com::guarded([&]() -> HRESULT { return self.on(method<N>{}, std::forward<A>(args)...); });
    } else if constexpr (name == "Refresh") {
      return m_vdi.refresh();
    } else if constexpr (name == "Flush" || name == "Set" || name == "Reset") {
      static_assert(is_setting, "a capability descriptor has no Flush, Set or Reset");
      if constexpr (name == "Flush") return m_vdi.flush();
      if constexpr (name == "Set") return m_vdi.set();
      if constexpr (name == "Reset") return m_vdi.reset();
    } else if constexpr (name == "get_Version") {
      return get_version(args...);
    } else if constexpr (name.starts_with("get_")) {
      return get_value<N>(args...);
    } else if constexpr (name.starts_with("put_")) {
      static_assert(is_setting, "a capability descriptor has no puts");
      return put_value<N>(args...);
    } else {
      static_assert(no_rule_for_member<N>, "write on(vdi::method<\"name\">, ...) for this member");
      return E_NOTIMPL;
    }
  }

 protected:
  record_object() : m_vdi(info()) {
    if constexpr (requires(D& d) { d.UpdateCurrentSetting(); }) {
      m_vdi.use_update([](void* owner) noexcept -> HRESULT {
        return com::guarded([&] { return static_cast<D*>(static_cast<record_object*>(owner))->UpdateCurrentSetting(); });
      }, this);
    }
  }

  // For the class's own rules.
  engine& vdi() noexcept { return m_vdi; }
  record& device() noexcept { return m_vdi.device(); }
  record& pending() noexcept { return m_vdi.pending(); }
  const record& capability(unsigned index) const noexcept { return m_vdi.capability(index); }
  const CDeviceContext* device_context() const noexcept { return m_vdi.context(); }
  void trace(const char* pattern, trace_names names, HRESULT hr) const noexcept { m_vdi.trace(pattern, names, hr); }

  // A put of property P by a rule chosen at run time (limits that depend on the
  // recorder), traced as a row of that rule would be.
  template <member_name P>
  HRESULT put_by(rule r, uint32_t value) noexcept {
    resolved_property p = resolve_property(P.view(), D::layout, property_rows(), capability_layouts());
    p.kind = r.kind;
    p.lower = resolve_source(r.lower, capability_layouts());
    p.upper = resolve_source(r.upper, capability_layouts());
    p.bits = r.bits;
    p.gate = r.gate;
    p.silent = p.silent || r.silent;
    return m_vdi.put_integer(p, value);
  }

  // A field of the class's record or of one of its capability records, by name.
  template <member_name F>
  static constexpr const Field& field() noexcept {
    return field_of(D::layout, F.view());
  }
  template <member_name F, unsigned Capability = 0>
  static constexpr const Field& capability_field() noexcept {
    return field_of(*capability_layouts()[Capability], F.view());
  }

 private:
  static constexpr capability_list capability_layouts() noexcept {
    if constexpr (requires { D::capabilities; }) {
      return capability_list(D::capabilities);
    } else {
      return {};
    }
  }
  static constexpr std::span<const property> property_rows() noexcept {
    if constexpr (requires { D::properties; }) {
      return std::span<const property>(D::properties);
    } else {
      return {};
    }
  }

  template <member_name N>
  static constexpr resolved_property resolve() noexcept {
    return resolve_property(N.view().substr(4), D::layout, property_rows(), capability_layouts());
  }

  template <std::size_t... C>
  static constexpr auto capability_exports(std::index_sequence<C...>) noexcept {
    return std::array<record_call, sizeof...(C)>{find_record_call(capability_layouts()[C]->exportName)...};
  }
  static constexpr std::size_t capability_count() noexcept { return capability_layouts().size(); }

  static const class_info& info() noexcept {
    static_assert(capability_count() <= engine::kMostCapabilities, "more capability records than an engine keeps");
    static constexpr auto exports = capability_exports(std::make_index_sequence<capability_count()>{});
    static constexpr class_info k{
        .class_name = D::class_name,
        .layout = &D::layout,
        .record_export = find_record_call(D::layout.exportName),
        .capabilities = capability_layouts(),
        .capability_exports = std::span<const record_call>(exports),
        .style = &D::style,
        .kind = K,
    };
    return k;
  }

  HRESULT get_version(ULONG* out) noexcept {
    if (out == nullptr) return E_POINTER;
    *out = m_vdi.version();
    return S_OK;
  }

  template <member_name N, class T>
  HRESULT get_value(T* out) noexcept {
    constexpr resolved_property P = resolve<N>();
    if (out == nullptr) return E_POINTER;
    if constexpr (P.gate.on_get) {
      if (m_vdi.gated(P.gate)) {
        *out = static_cast<T>(vtsp::vdi::NotSupportedMarker(*P.field));
        return E_DEVICE_NOT_SUPPORTED;
      }
    }
    record& copy = P.get == copy::pending ? m_vdi.pending() : m_vdi.device();
    if constexpr (std::is_same_v<T, BSTR>) {
      static_assert(P.field->kind == FieldKind::Text, "a BSTR property reads a text field");
      *out = nullptr;
      return engine::get_text(copy, *P.field, out);
    } else {
      static_assert(std::is_integral_v<T>, "an integer property");
      static_assert(vtsp::vdi::IsInteger(*P.field), "an integer property reads an integer field");
      static_assert(sizeof(T) >= P.field->width, "the property is narrower than its field");
      if constexpr (std::is_signed_v<T>) {
        static_assert(P.field->kind == FieldKind::Signed, "a signed property reads a signed field");
        *out = static_cast<T>(vtsp::vdi::ReadSigned(copy.data(), *P.field));
      } else {
        *out = static_cast<T>(copy.get(*P.field));
      }
      return S_OK;
    }
  }

  template <member_name N, class T>
  HRESULT put_value(T value) noexcept {
    constexpr resolved_property P = resolve<N>();
    static_assert(P.kind != rule_kind::get_only, "the property has no put");
    static_assert(P.kind != rule_kind::special, "write on(vdi::method<\"put_...\">, value) for this property");
    if constexpr (P.kind == rule_kind::text) {
      static_assert(std::is_same_v<T, BSTR>, "a text rule takes a BSTR");
      static_assert(P.field->kind == FieldKind::Text, "a text rule writes a text field");
      static_assert(P.upper.constant && P.upper.value < P.field->width, "the limit leaves room for the zero byte");
      return com::guarded([&] { return m_vdi.put_text(P, value); });
    } else {
      static_assert(std::is_integral_v<T>, "an integer rule takes an integer");
      static_assert(vtsp::vdi::IsInteger(*P.field), "an integer rule writes an integer field");
      static_assert(P.kind != rule_kind::lim_ex2 || P.bits <= 32, "a mask has 32 bits");
      return m_vdi.put_integer(P, static_cast<uint32_t>(value));
    }
  }

  engine m_vdi;
};

template <class D, class I, object_kind K>
const ::vt::trace_class record_object<D, I, K>::vt_trace_class{D::class_name, D::style.member_suffix};

template <class D, class I>
using setting = record_object<D, I, object_kind::setting>;
template <class D, class I>
using descriptor = record_object<D, I, object_kind::descriptor>;

}  // namespace vt::vdi
