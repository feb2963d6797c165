#include "platform/guarded_mapping.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

#if defined(__linux__)
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

#if defined(__linux__)
namespace {

// One guarded range. `begin` is set last and cleared first, so the handler, which reads it
// first, never pairs it with another mapping's end.
struct Slot {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> faulted{false};
  std::atomic<bool> taken{false};
};

Slot slots[GuardedMapping::kMaxGuarded];
struct sigaction previousAction;
std::uintptr_t pageSize = 4096;

// Only what is safe in a signal handler: atomics, mmap, sigaction, raise.
void onBusError(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Slot& slot : slots) {
    const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    if (begin == 0 || address < begin || address >= slot.end.load(std::memory_order_acquire)) continue;
    // Everything from this page on reads as zeros: later reads past the new end do not fault
    // again, and the pages before it keep the file's bytes.
    const std::uintptr_t from = address & ~(pageSize - 1);
    void* zeros = ::mmap(reinterpret_cast<void*>(from), slot.end.load(std::memory_order_acquire) - from, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros == MAP_FAILED) break;
    slot.faulted.store(true, std::memory_order_release);
    return;
  }
  if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
    previousAction.sa_sigaction(signal, info, context);
    return;
  }
  if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
    previousAction.sa_handler(signal);
    return;
  }
  // Not ours, and nobody else's: the process ends as it would have without this handler.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(SIGBUS, &fallback, nullptr);
  ::raise(SIGBUS);
}

bool installHandler() noexcept {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    installed = ::sigaction(SIGBUS, &action, &previousAction) == 0;
  });
  return installed;
}

} // namespace

std::unique_ptr<GuardedMapping> GuardedMapping::map(int fd, std::size_t size) noexcept {
  if (size == 0 || !installHandler()) return nullptr;
  struct stat before {};
  if (::fstat(fd, &before) != 0) return nullptr;
  std::size_t slot = kMaxGuarded;
  for (std::size_t i = 0; i < kMaxGuarded; ++i) {
    bool expected = false;
    if (slots[i].taken.compare_exchange_strong(expected, true)) {
      slot = i;
      break;
    }
  }
  if (slot == kMaxGuarded) return nullptr;
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (p == MAP_FAILED) {
    slots[slot].taken.store(false);
    return nullptr;
  }
  (void)::madvise(p, size, MADV_SEQUENTIAL);
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  slots[slot].faulted.store(false);
  slots[slot].end.store(begin + (size + pageSize - 1) / pageSize * pageSize, std::memory_order_release);
  slots[slot].begin.store(begin, std::memory_order_release);
  std::unique_ptr<GuardedMapping> mapping(new (std::nothrow) GuardedMapping(static_cast<const char*>(p), size, fd, slot));
  if (!mapping) {
    slots[slot].begin.store(0, std::memory_order_release);
    ::munmap(p, size);
    slots[slot].taken.store(false);
    return nullptr;
  }
  mapping->mtimeSec_ = before.st_mtim.tv_sec;
  mapping->mtimeNsec_ = before.st_mtim.tv_nsec;
  return mapping;
}

GuardedMapping::GuardedMapping(const char* data, std::size_t size, int fd, std::size_t slot) noexcept
    : data_(data), size_(size), fd_(fd), slot_(slot) {}

GuardedMapping::~GuardedMapping() {
  // Nothing reads the text any more: the range can leave the table before it is unmapped.
  slots[slot_].begin.store(0, std::memory_order_release);
  slots[slot_].end.store(0, std::memory_order_release);
  ::munmap(const_cast<char*>(data_), size_);
  ::close(fd_);
  slots[slot_].taken.store(false, std::memory_order_release);
}

bool GuardedMapping::changed() const noexcept {
  if (slots[slot_].faulted.load(std::memory_order_acquire)) return true;
  struct stat now {};
  if (::fstat(fd_, &now) != 0) return true;
  return static_cast<std::size_t>(now.st_size) != size_ || now.st_mtim.tv_sec != mtimeSec_ ||
         now.st_mtim.tv_nsec != mtimeNsec_;
}

#else

std::unique_ptr<GuardedMapping> GuardedMapping::map(int, std::size_t) noexcept { return nullptr; }
GuardedMapping::GuardedMapping(const char* data, std::size_t size, int fd, std::size_t slot) noexcept
    : data_(data), size_(size), fd_(fd), slot_(slot) {}
GuardedMapping::~GuardedMapping() = default;
bool GuardedMapping::changed() const noexcept { return false; }

#endif

} // namespace platform
