#include "Platform/Dispatch.h"

#include <errno.h>
#include <glib.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace nelm {

namespace {

gboolean runBoxedBlock(gpointer data) {
  auto* block = static_cast<Block*>(data);
  (*block)();
  return G_SOURCE_REMOVE;
}

void deleteBoxedBlock(gpointer data) { std::unique_ptr<Block>{static_cast<Block*>(data)}; }

thread_local const SerialQueue* currentSerialQueue = nullptr;

// Lowers the calling thread's priority for the processor and the disk; what the system refuses
// is left as it was (the queue runs either way).
void lowerCurrentThreadPriority() {
  constexpr int kBackgroundNice = 10;
  constexpr int kIoprioWhoProcess = 1;  // with a thread id: that one thread
  constexpr int kIoprioClassBestEffort = 2;
  constexpr int kIoprioLowestLevel = 7;
  constexpr int kIoprioClassShift = 13;
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  const sched_param parameters{};  // priority 0, the only one SCHED_BATCH has
  ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &parameters);
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, thread);  // per thread on Linux
  if (errno == 0 && nice < kBackgroundNice) ::setpriority(PRIO_PROCESS, thread, kBackgroundNice);
  ::syscall(SYS_ioprio_set, kIoprioWhoProcess, thread,
            (kIoprioClassBestEffort << kIoprioClassShift) | kIoprioLowestLevel);
}

// Hands `block` to `source` (taking the caller's reference) and attaches it to the default context.
void attachToMainContext(GSource* source, Block block) {
  auto boxed = std::make_unique<Block>(std::move(block));
  g_source_set_callback(source, runBoxedBlock, boxed.release(), deleteBoxedBlock);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace

void MainQueue::async(Block block) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  attachToMainContext(source, std::move(block));
}

void MainQueue::after(std::chrono::milliseconds delay, Block block) {
  attachToMainContext(g_timeout_source_new(static_cast<guint>(delay.count())), std::move(block));
}

bool MainQueue::isMainThread() { return g_main_context_is_owner(g_main_context_default()); }

void MainQueue::sync(const Block& block) {
  if (isMainThread()) {
    block();
    return;
  }
  Semaphore done;
  async([&] {
    block();
    done.signal();
  });
  done.wait();
}

SerialQueue::SerialQueue(std::string label, QueuePriority priority)
    : label_(std::move(label)), state_(std::make_shared<State>()) {
  // Threads show their queue's label (cut to the system's 15 characters) in ps, top and gdb.
  thread_ = std::thread([state = state_, this, priority, name = label_.substr(0, 15)] {
    ::pthread_setname_np(::pthread_self(), name.c_str());
    run(state, this, priority);
  });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_one();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // released by one of its own blocks: the thread finishes on its own
  } else {
    thread_.join();
  }
}

void SerialQueue::async(Block block) {
  {
    std::lock_guard lock(state_->mutex);
    state_->blocks.push_back(std::move(block));
  }
  state_->wake.notify_one();
}

void SerialQueue::sync(const Block& block) {
  Semaphore done;
  async([&] {
    block();
    done.signal();
  });
  done.wait();
}

bool SerialQueue::isCurrent() const { return currentSerialQueue == this; }

void SerialQueue::run(const std::shared_ptr<State>& state, const SerialQueue* owner, QueuePriority priority) {
  if (priority == QueuePriority::background) lowerCurrentThreadPriority();
  currentSerialQueue = owner;
  for (;;) {
    Block next;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stopping || !state->blocks.empty(); });
      if (state->blocks.empty()) break;  // stopping, and everything submitted has run
      next = std::move(state->blocks.front());
      state->blocks.pop_front();
    }
    next();
  }
  currentSerialQueue = nullptr;
}

namespace {

void runPoolBlock(gpointer data, gpointer) {
  std::unique_ptr<Block> block{static_cast<Block*>(data)};
  (*block)();
}

GThreadPool* userInitiatedPool() {
  // Created once and kept for the life of the process, like the system's global queues.
  static GThreadPool* pool = g_thread_pool_new(runPoolBlock, nullptr, 64, FALSE, nullptr);
  return pool;
}

}  // namespace

void GlobalQueue::userInitiated(Block block) {
  auto boxed = std::make_unique<Block>(std::move(block));
  g_thread_pool_push(userInitiatedPool(), boxed.release(), nullptr);
}

LimitedQueue::LimitedQueue(std::size_t width) : width_(std::max<std::size_t>(width, 1)) {}

void LimitedQueue::async(Work work) {
  {
    std::lock_guard lock(state_->mutex);
    state_->waiting.push_back(std::move(work));
  }
  startWaiting(state_, width_);
}

void LimitedQueue::startWaiting(const std::shared_ptr<State>& state, std::size_t width) {
  // A piece that ends at once (its `done` called while it starts) frees its place inside this
  // loop: the loop on this thread starts the next one, so a long queue never deepens the stack.
  thread_local const State* starting = nullptr;
  if (starting == state.get()) return;
  const State* outer = starting;
  starting = state.get();
  for (;;) {
    Work next;
    {
      std::lock_guard lock(state->mutex);
      if (state->underWay >= width || state->waiting.empty()) break;
      next = std::move(state->waiting.front());
      state->waiting.pop_front();
      ++state->underWay;
    }
    auto called = std::make_shared<std::atomic<bool>>(false);
    next([state, width, called] {
      if (called->exchange(true)) return;
      {
        std::lock_guard lock(state->mutex);
        --state->underWay;
      }
      startWaiting(state, width);
    });
  }
  starting = outer;
}

}  // namespace nelm
