#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

// The process's working directory for a scope, made if missing: what the process writes to
// relative paths (and a service it starts meanwhile) lands there.
class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const std::string& path) : m_previous(std::filesystem::current_path())
    {
        std::filesystem::create_directories(path);
        std::filesystem::current_path(path);
    }
    ~ScopedWorkingDirectory() { std::filesystem::current_path(m_previous); }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
    std::filesystem::path m_previous;
};

}  // namespace testing_support
