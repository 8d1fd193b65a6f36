#pragma once

#include <string>

namespace tavrin::test {

/// A mount made for one test, over a folder of its temporary root, undone (lazily) when the object
/// goes: a small tmpfs that a test fills to see a full disk, or a read-only bind of a folder onto
/// itself to see a folder nobody may write, root included. Needs root; ok() says whether it worked.
class TestMount {
public:
    /// An empty tmpfs of `bytes` at the existing folder `path` (what was there is hidden meanwhile).
    static TestMount tmpfs(const std::string& path, std::size_t bytes);
    /// The folder `path` bound read-only onto itself: its content stays visible.
    static TestMount readOnly(const std::string& path);

    TestMount(TestMount&& other) noexcept;
    TestMount& operator=(TestMount&&) = delete;
    ~TestMount();

    bool ok() const { return mounted_; }
    /// Fills the file system with a file named `name` until it takes no more.
    void fill(const std::string& name) const;

private:
    explicit TestMount(std::string path) : path_(std::move(path)) {}

    std::string path_;
    bool mounted_ = false;
};

}  // namespace tavrin::test
