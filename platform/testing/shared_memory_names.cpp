/*
 * Makes names for shared memory objects, passes them on as settings and unlinks the objects at the
 * end.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

#include "platform/testing/test_host.h"

namespace kq::testing {

namespace {
std::atomic<int> counter{0};
}

SharedMemoryNames::SharedMemoryNames() {
  // The pid keeps test processes apart, the counter the objects within one: "/kqtest-120-0-comm",
  // then "/kqtest-120-1-comm".
  const std::string stem = "/kqtest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  area_ = stem + "-comm";
  table_ = stem + "-names";
}

SharedMemoryNames::~SharedMemoryNames() {
  // A name that was never created just makes shm_unlink() fail, which is ignored.
  for (const std::string& name : {area_, area_ + ".lock", table_}) ::shm_unlink(name.c_str());
}

void SharedMemoryNames::setIn(MapEnvironment& env) const {
  env.set("KQ_COMM", area_);
  env.set("KQ_NETBIOS_TABLE", table_);
}

std::vector<std::string> SharedMemoryNames::environment() const {
  return {"KQ_COMM=" + area_, "KQ_NETBIOS_TABLE=" + table_};
}

}  // namespace kq::testing
