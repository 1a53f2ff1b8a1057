#pragma once
// Dispatch: the queues every subsystem runs its work on.
//
// - The main queue is the GLib default main context. "The main thread" is whichever thread
//   runs (owns) that context: the GTK thread in the application, the main() thread in nelm-host.
// - A SerialQueue is one worker thread with a FIFO of blocks; blocks run one at a time in
//   submission order. The thread starts with the queue and is joined by the destructor after
//   every block already submitted has run; it carries the queue's label as its name (the first
//   15 characters). A queue of background priority gives way to every other thread of the
//   machine for the processor and the disk.
// - The global user-initiated queue is a thread pool that grows up to 64 threads, so blocks that
//   wait on child processes never starve one another.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>

namespace nelm {

using Block = std::function<void()>;

class MainQueue {
 public:
  // Submits `block` to the default main context and returns at once (thread-safe).
  static void async(Block block);
  // Submits `block` to the default main context to run once `delay` has passed; returns at once
  // (thread-safe).
  static void after(std::chrono::milliseconds delay, Block block);
  // Runs `block` on the main thread and waits for it: directly when called on the main thread,
  // otherwise through the main context (which must be running).
  static void sync(const Block& block);
  // True on the thread that owns the default main context (or when nobody owns it yet and this
  // is the process's first thread).
  static bool isMainThread();
};

// How a serial queue's thread competes with the others.
enum class QueuePriority {
  // As the thread that made the queue.
  inherited,
  // Below the work the user waits for (playback, the UI): on Linux the batch scheduling policy
  // (SCHED_BATCH, never preempts on waking) at nice 10, and the lowest level of best-effort I/O.
  // Child processes started from its blocks inherit all three.
  background,
};

class SerialQueue {
 public:
  explicit SerialQueue(std::string label, QueuePriority priority = QueuePriority::inherited);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }
  // Appends `block`; returns at once. Safe from any thread, including the queue's own.
  void async(Block block);
  // Appends `block` and waits until it has run. Must not be called from the queue's own thread.
  void sync(const Block& block);
  // True when called from a block running on this queue.
  bool isCurrent() const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Block> blocks;
    bool stopping = false;
  };
  static void run(const std::shared_ptr<State>& state, const SerialQueue* owner, QueuePriority priority);
  std::string label_;
  // Shared with the worker thread, so a queue released from inside its own block stays sound.
  std::shared_ptr<State> state_;
  std::thread thread_;
};

class GlobalQueue {
 public:
  // The queue of user-initiated priority: `block` runs on a pool thread; returns at once.
  static void userInitiated(Block block);
};

// Work that holds something scarce for a while (a child process): at most `width` pieces are
// under way at once; the others wait in submission order and hold no thread while they wait. A
// piece starts on the thread that submits it when a place is free, otherwise on the thread whose
// `done` frees one. `done` may be called from any thread; calls after the first are ignored, and
// a piece that never calls it keeps its place.
class LimitedQueue {
 public:
  using Done = std::function<void()>;
  using Work = std::function<void(Done done)>;

  explicit LimitedQueue(std::size_t width);
  std::size_t width() const { return width_; }
  // Starts `work` at once when fewer than `width` pieces are under way, else queues it; returns
  // once it has started or been queued. Any thread.
  void async(Work work);

 private:
  struct State {
    std::mutex mutex;
    std::deque<Work> waiting;
    std::size_t underWay = 0;
  };
  static void startWaiting(const std::shared_ptr<State>& state, std::size_t width);
  std::size_t width_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A counting semaphore with a timed wait (Dispatch semaphores stand-in).
class Semaphore {
 public:
  explicit Semaphore(int initial = 0) : sem_(initial) {}
  void signal() { sem_.release(); }
  void wait() { sem_.acquire(); }
  // Returns false when `timeout` passed without a signal.
  template <class Rep, class Period>
  bool waitFor(std::chrono::duration<Rep, Period> timeout) { return sem_.try_acquire_for(timeout); }

 private:
  std::counting_semaphore<> sem_;
};

}  // namespace nelm
