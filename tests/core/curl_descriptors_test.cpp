/*
 * Checks that descriptors made for libcurl are close-on-exec, so that a program started later does
 * not inherit them. One part compares the open descriptors before and after a multi handle is
 * made, the other calls the socket-opening function directly.
 */
#include "core/curl_descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace lumivare {
namespace {

std::set<int> descriptors() {
  std::set<int> found;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return found;
  // Reading the folder opens a descriptor of its own, which is closed before the caller sees the
  // set, so it is left out.
  const int own = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {  // NOLINT(concurrency-mt-unsafe): a stream of this thread alone
    if (entry->d_name[0] == '.') continue;
    const int fd = std::stoi(entry->d_name);
    if (fd != own) found.insert(fd);
  }
  ::closedir(listing);
  return found;
}

bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

struct MultiFree {
  void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};

// libcurl 7.88 makes the multi handle's wake-up socket pair inheritable.
TEST(CurlDescriptorsTest, AMultiHandleLeavesNothingInheritable) {
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  // Taken after the global set-up, so that whatever that step opens is not counted as the multi
  // handle's.
  const std::set<int> before = descriptors();
  const std::unique_ptr<CURLM, MultiFree> multi(new_close_on_exec_multi());
  ASSERT_TRUE(multi);
  for (const int fd : descriptors()) {
    if (!before.contains(fd)) {
      EXPECT_TRUE(close_on_exec(fd)) << fd << " "
                                     << std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd));
    }
  }

  curl_sockaddr address{};
  address.family = AF_INET;
  address.socktype = SOCK_STREAM;
  const curl_socket_t socket = open_close_on_exec_socket(nullptr, CURLSOCKTYPE_IPCXN, &address);
  ASSERT_GE(socket, 0);
  EXPECT_TRUE(close_on_exec(socket));
  ::close(socket);
}

}  // namespace
}  // namespace lumivare
