#include "support/run_task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace lumivare::testing::detail {

void spawn_task(runtime::Task<void> task) {
  // `fulfil` catches what the task throws, so nothing reaches `detached`.
  boost::asio::co_spawn(runtime::executor(), std::move(task), boost::asio::detached);
}

}  // namespace lumivare::testing::detail
