#pragma once

#include <optional>
#include <string>

namespace tavrin::test {

/// A private TAVRIN_ROOT and HOME for one test: makes a fresh temporary folder with "root" and "home"
/// inside, points both variables at them, and on destruction restores the variables as they were and
/// removes the folder. Use it as a member of a fixture or as a local in a test.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    /// The temporary folder holding root and home.
    const std::string& base() const { return base_; }
    const std::string& root() const { return root_; }
    const std::string& home() const { return home_; }

    /// A fixed path of the programs ("/Library/...", "~/...") as it resolves under this root and home.
    std::string path(const std::string& fixedPath) const;

    /// Writes the bytes to the fixed path, creating the folders above it.
    void writeFile(const std::string& fixedPath, const std::string& bytes) const;
    /// The file's bytes, or nothing when it cannot be read.
    std::optional<std::string> readFile(const std::string& fixedPath) const;
    bool exists(const std::string& fixedPath) const;

private:
    std::string base_;
    std::string root_;
    std::string home_;
    std::optional<std::string> savedRoot_;
    std::optional<std::string> savedHome_;
};

}  // namespace tavrin::test
