#pragma once
#include <boost/asio/thread_pool.hpp>

#include "runtime/runtime.h"

namespace tandrel {
inline boost::asio::thread_pool& asio_pool(Runtime& rt) {
  return *static_cast<boost::asio::thread_pool*>(rt.native_pool());
}
}  // namespace tandrel
