/*
 * Allocates the work buffer without throwing, keeps one already held, and frees it.
 */
#include "mailproc/context.h"

#include <new>

namespace kq::mail {

bool PacketBuffer::allocate() {
  if (data_) return true;
  data_.reset(new (std::nothrow) uint8_t[kSize]);
  return data_ != nullptr;
}

void PacketBuffer::release() { data_.reset(); }

}  // namespace kq::mail
