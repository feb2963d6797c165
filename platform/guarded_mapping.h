#pragma once
// A read-only mapping of a whole file that another program may shorten while it is read.
//
// A page of a file mapping that lies past the file's end once the file has been shortened cannot
// be read: the system raises SIGBUS at the first read, in the middle of the parse, and the
// process dies. Such a page is instead given zeros here, by a SIGBUS handler that knows the
// ranges of the guarded mappings, and the mapping says that the file changed; so does one whose
// file changed size or modification time while it was mapped (rewritten in place, grown). The
// reader then fails the file with a read error, whatever the zeros parsed to.
//
// The handler is installed on the first mapping, process-wide, and stays; a SIGBUS outside every
// guarded range goes on to the disposition that was there before it. At most kMaxGuarded
// mappings are guarded at once; map() refuses more (the caller reads the file instead).
// Linux only; elsewhere map() always refuses.

#include <cstddef>
#include <memory>
#include <string_view>

namespace platform {

class GuardedMapping {
public:
  static constexpr std::size_t kMaxGuarded = 64;

  // Maps the `size` bytes of the regular file open on `fd` (which the mapping takes over and
  // closes), prefaulted and marked for reading from start to end. Null when the mapping cannot be made or guarded; `fd` is then left open.
  [[nodiscard]] static std::unique_ptr<GuardedMapping> map(int fd, std::size_t size) noexcept;

  ~GuardedMapping();
  GuardedMapping(const GuardedMapping&) = delete;
  GuardedMapping& operator=(const GuardedMapping&) = delete;

  [[nodiscard]] std::string_view text() const noexcept { return {data_, size_}; }
  // Whether the bytes read may not be the file's: a page past a new end was read, or the file's
  // size or modification time is no longer what it was when it was mapped. Any thread, at any
  // time; true stays true.
  [[nodiscard]] bool changed() const noexcept;

private:
  GuardedMapping(const char* data, std::size_t size, int fd, std::size_t slot) noexcept;

  const char* data_;
  std::size_t size_;
  int fd_;
  std::size_t slot_;
  long long mtimeSec_ = 0;
  long long mtimeNsec_ = 0;
};

} // namespace platform
