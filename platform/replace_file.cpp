#include "platform/replace_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

namespace platform {
namespace {

namespace fs = std::filesystem;

// The temporaries being written, for the termination handler: a fixed table that the handler
// reads without a lock or an allocation. A slot is claimed with the termination signals blocked
// on the claiming thread, filled, and held once its file exists; a handler on another thread that
// finds a claimed slot waits for it to settle, so a file created at that moment is not missed.
// A write that finds no free slot, or whose name does not fit, runs unlisted.
enum SlotState : int { kSlotFree = 0, kSlotClaimed = 1, kSlotHeld = 2 };
constexpr int kTemporarySlots = 64;
constexpr std::size_t kSlotPathBytes = 4096;

struct TemporarySlot {
  std::atomic<int> state{kSlotFree};
  char path[kSlotPathBytes];
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots");

TemporarySlot gTemporaries[kTemporarySlots];

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<MidWriteHook> gMidWriteHook{nullptr};

// Blocks the termination signals on the calling thread for its lifetime.
class TerminationSignalsBlocked {
public:
  TerminationSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kTerminationSignals) sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, &previous);
  }
  ~TerminationSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
  TerminationSignalsBlocked(const TerminationSignalsBlocked&) = delete;
  TerminationSignalsBlocked& operator=(const TerminationSignalsBlocked&) = delete;

private:
  sigset_t previous;
};

// The slot of `path`, claimed, or null. Called with the termination signals blocked.
TemporarySlot* claimSlot(const fs::path& path) {
  const std::string& text = path.native();
  if (text.size() >= kSlotPathBytes) return nullptr;
  for (TemporarySlot& slot : gTemporaries) {
    int expected = kSlotFree;
    if (slot.state.compare_exchange_strong(expected, kSlotClaimed, std::memory_order_acquire)) {
      std::memcpy(slot.path, text.c_str(), text.size() + 1);
      return &slot;
    }
  }
  return nullptr;
}

void releaseSlot(TemporarySlot* slot) {
  if (slot) slot->state.store(kSlotFree, std::memory_order_release);
}

// Only async-signal-safe calls: the slots' atomics, nanosleep, unlink and raise.
extern "C" void removeTemporariesAndEnd(int signal) {
  for (TemporarySlot& slot : gTemporaries) {
    int state = slot.state.load(std::memory_order_acquire);
    // A claim lasts one open(2); a second is far beyond it.
    for (int wait = 0; state == kSlotClaimed && wait < 10000; ++wait) {
      const timespec pause{0, 100000};
      nanosleep(&pause, nullptr);
      state = slot.state.load(std::memory_order_acquire);
    }
    if (state == kSlotHeld) ::unlink(slot.path);
  }
  // The action is the default again (SA_RESETHAND) and the signal not blocked (SA_NODEFER), so
  // the process ends by it as it would have without the handler.
  raise(signal);
}

[[nodiscard]] bool failWith(std::string* error, std::string message, int errnoValue) {
  if (error) {
    if (errnoValue != 0) {
      message += ": ";
      message += std::generic_category().message(errnoValue);
    }
    *error = std::move(message);
  }
  return false;
}

[[nodiscard]] bool writeAll(int fd, std::string_view content) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool isRefusedKind(mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode); }

// The final target of the links at `path`, each relative link read from its own folder; `path`
// itself when it is no link. Fails with ELOOP after as many links as the system follows.
[[nodiscard]] bool resolveLinks(const fs::path& path, fs::path& target, int& cause) {
  constexpr int kMaxLinks = 40;
  target = path;
  for (int i = 0; i <= kMaxLinks; ++i) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
      if (errno == ENOENT) return true; // a missing target is created
      cause = errno;
      return false;
    }
    if (!S_ISLNK(st.st_mode)) return true;
    std::error_code ec;
    const fs::path next = fs::read_symlink(target, ec);
    if (ec) {
      cause = ec.value();
      return false;
    }
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  cause = ELOOP;
  return false;
}

std::string randomSuffix() {
  thread_local std::mt19937_64 generator{(static_cast<std::uint64_t>(std::random_device{}()) << 32) ^
                                         std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix;
  std::uint64_t bits = generator();
  for (int i = 0; i < 10; ++i) {
    suffix.push_back(kDigits[bits % 36]);
    bits /= 36;
  }
  return suffix;
}

// Creates "<target>.<random>.tmp" exclusively, never through a link; retries a few names. The
// file is listed for the termination handler in `slot` (null when it could not be).
int createTemporary(const fs::path& target, mode_t mode, fs::path& temporary, TemporarySlot*& slot) {
  // Room for the suffix within the usual 255-byte name limit.
  std::string name = target.filename().string();
  if (name.size() > 200) name.resize(200);
  const TerminationSignalsBlocked blocked;
  for (int attempt = 0; attempt < 16; ++attempt) {
    temporary = target.parent_path() / (name + "." + randomSuffix() + ".tmp");
    slot = claimSlot(temporary);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    const int cause = errno;
    if (fd >= 0) {
      if (slot) slot->state.store(kSlotHeld, std::memory_order_release);
      return fd;
    }
    releaseSlot(slot);
    slot = nullptr;
    errno = cause;
    if (cause != EEXIST) return -1;
  }
  return -1;
}

// The replaced file's owner, group and mode on the temporary; set-id bits only with the owner.
void copyAttributes(int fd, const struct stat& original) {
  mode_t mode = original.st_mode & 07777;
  struct stat now {};
  if (::fstat(fd, &now) == 0 && (now.st_uid != original.st_uid || now.st_gid != original.st_gid)) {
    if (::fchown(fd, original.st_uid, original.st_gid) != 0) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  }
  (void)::fchmod(fd, mode);
}

// Makes the rename itself durable; a folder that cannot be synchronised changes nothing.
void syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

} // namespace

void setMidWriteHook(MidWriteHook hook) { gMidWriteHook.store(hook); }

void removeTemporariesOnTermination() {
  for (const int signal : kTerminationSignals) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) continue;
    // An ignored signal stays ignored (nohup, a background job) and a handler stays in place.
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndEnd;
    sigemptyset(&action.sa_mask);
    for (const int other : kTerminationSignals) {
      if (other != signal) sigaddset(&action.sa_mask, other);
    }
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(signal, &action, nullptr);
  }
}

bool isRefusedOutput(const fs::path& output) {
  struct stat st {};
  return ::stat(output.c_str(), &st) == 0 && isRefusedKind(st.st_mode);
}

bool writeFileViaTemporary(const fs::path& output, std::string_view content, std::string* error) {
  fs::path target;
  int cause = 0;
  if (!resolveLinks(output, target, cause)) return failWith(error, "Cannot replace " + output.string(), cause);

  struct stat original {};
  const bool replacing = ::stat(target.c_str(), &original) == 0;
  if (replacing && isRefusedKind(original.st_mode)) return failWith(error, "Not a regular file: " + output.string(), 0);

  // A file that replaces another is private until it has the other's attributes.
  fs::path temporary;
  TemporarySlot* slot = nullptr;
  const int fd = createTemporary(target, replacing ? 0600 : 0666, temporary, slot);
  if (fd < 0) {
    cause = errno;
    // The folder takes no new file: its permissions, its attributes or a read-only file system.
    // Said as such, since the output file itself may well be writable.
    if (cause == EACCES || cause == EPERM || cause == EROFS) {
      const fs::path folder = target.parent_path();
      return failWith(error, "Folder is not writable: " + (folder.empty() ? std::string(".") : folder.string()), 0);
    }
    return failWith(error, "Cannot create temporary file beside " + target.string(), cause);
  }

  // From here on the temporary file is ours, and every failure removes it; so does a termination
  // signal, until the slot is released after the rename or the removal.
  if (replacing && S_ISREG(original.st_mode)) copyAttributes(fd, original);
  bool written = true;
  if (const MidWriteHook hook = gMidWriteHook.load()) {
    const std::size_t half = content.size() / 2;
    written = writeAll(fd, content.substr(0, half));
    if (written) hook(temporary);
    content.remove_prefix(half);
  }
  written = written && writeAll(fd, content);
  cause = written ? 0 : errno;
  if (written && ::fsync(fd) != 0) {
    written = false;
    cause = errno;
  }
  if (::close(fd) != 0 && written) {
    written = false;
    cause = errno;
  }
  if (!written) {
    ::unlink(temporary.c_str());
    releaseSlot(slot);
    return failWith(error, "Cannot write " + temporary.string(), cause);
  }

  // Something else may have taken the target's place meanwhile.
  struct stat now {};
  if (::stat(target.c_str(), &now) == 0 && isRefusedKind(now.st_mode)) {
    ::unlink(temporary.c_str());
    releaseSlot(slot);
    return failWith(error, "Not a regular file: " + output.string(), 0);
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    cause = errno;
    ::unlink(temporary.c_str());
    releaseSlot(slot);
    return failWith(error, "Cannot replace " + output.string(), cause);
  }
  releaseSlot(slot);
  syncFolder(target.parent_path());
  return true;
}

} // namespace platform
