// Room for one more element, made ahead of a step that must not fail once it has
// happened (a plug-in that already knows an object, an identifier handed out):
// the push_back after it then cannot throw. The vector grows geometrically, as
// push_back itself would, so that adding n elements costs O(n) in all; reserving
// size() + 1 each time would copy the whole vector on every addition.
#pragma once

#include <vector>

namespace vt {

template <class T>
void ReserveOneMore(std::vector<T>& v) {
  if (v.size() == v.capacity()) v.reserve(v.empty() ? 8 : v.size() * 2);
}

}  // namespace vt
