#include "desktop/runtime/task_runtime.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace quorin::desktop {

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads)
    : task_pool_(task_threads), blocking_pool_(blocking_threads) {}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::shutdown() {
  task_pool_.stop();
  blocking_pool_.stop();
  task_pool_.join();
  blocking_pool_.join();
}

std::string describe_task_failure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& error) {
    if (error.code() == asio::error::operation_aborted) return "The task was aborted.";
    return std::string("The task failed: ") + error.what();
  } catch (const std::exception& error) {
    return std::string("The task failed: ") + error.what();
  } catch (...) {
    return "The task failed.";
  }
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace quorin::desktop
