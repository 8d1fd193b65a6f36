/*
 * Makes and undoes the test mounts through mount(2): each factory builds an object for its path
 * and sets mounted_ only when the mount holds, and the destructor detaches exactly what mounted_
 * says is there.
 */
#include "tests/support/TestMount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tavrin::test {

TestMount TestMount::tmpfs(const std::string& path, std::size_t bytes) {
    TestMount mount(path);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mount.mounted_ =
        ::mount("tavrin-test", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    return mount;
}

TestMount TestMount::readOnly(const std::string& path) {
    TestMount mount(path);
    if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return mount;
    }
    mount.mounted_ = true;  // the bind is undone even when the remount fails
    // Linux ignores MS_RDONLY on the first bind, so making the bind read-only takes a second
    // remount of it.
    if (::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        ::umount2(path.c_str(), MNT_DETACH);
        mount.mounted_ = false;
    }
    return mount;
}

TestMount::TestMount(TestMount&& other) noexcept : path_(std::move(other.path_)), mounted_(other.mounted_) {
    // Only the moved-to object still unmounts.
    other.mounted_ = false;
}

TestMount::~TestMount() {
    if (mounted_) {
        ::umount2(path_.c_str(), MNT_DETACH);
    }
}

void TestMount::fill(const std::string& name) const {
    const int fd = ::open((path_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    const std::vector<char> block(4096, 'x');
    // Writes whole blocks until a write fails or writes nothing, which happens once the tmpfs is
    // full.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // A last byte at a time, so that not even a part of a block is left.
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
}

}  // namespace tavrin::test
