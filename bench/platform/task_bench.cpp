// Starting and ending a Task (start handshake, join, record) beside raw
// pthread_create and pthread_join of the same trivial thread.
#include <pthread.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/linux/task.h"
#include "platform/linux/thread.h"

namespace {

void* ReadyAndReturn(void* argument) {
  qz::SignalTaskReady(qz::TaskFromArg(argument));
  return nullptr;
}

void* ReturnAtOnce(void*) { return nullptr; }

void BM_CreateTaskEndTask(benchmark::State& state) {
  // Set once before the timed loop; the final 1 overwrites a value already in the environment.
  setenv(qz::kNoRealtimeEnv, "1", 1);
  for (auto _ : state) {
    qz::Task* task = qz::CreateTask("bench", ReadyAndReturn, nullptr, 0, 16384, 0);
    if (!task) {
      // SkipWithError only marks the run as failed, so the loop has to be left explicitly.
      state.SkipWithError("CreateTask failed");
      break;
    }
    qz::EndTask(task);
  }
}
BENCHMARK(BM_CreateTaskEndTask)->UseRealTime();

void BM_PthreadCreateJoin(benchmark::State& state) {
  for (auto _ : state) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, ReturnAtOnce, nullptr) != 0) {
      state.SkipWithError("pthread_create failed");
      break;
    }
    // The join stays inside the loop to match EndTask in the other row; without it each finished
    // thread would keep its resources.
    pthread_join(thread, nullptr);
  }
}
BENCHMARK(BM_PthreadCreateJoin)->UseRealTime();

}  // namespace
