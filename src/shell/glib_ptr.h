#pragma once
// Ownership of a GLib object or value kept in a member, freed with `Free`; a local one is held
// with g_autoptr or g_autofree instead.
#include <memory>

namespace tandrel::shell {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

template <class T, auto Free>
using GlibPtr = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace tandrel::shell
