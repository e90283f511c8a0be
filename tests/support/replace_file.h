#pragma once

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

namespace testing_support {

// Gives the file at `path` the content `text` in one step, for a file that a running process
// reads at any moment: written whole beside it, then renamed over it, so that a reader finds the
// old content or the new, never an empty or half-written file.
inline void ReplaceFile(const std::string& path, const std::string& text)
{
    const std::string beside = path + ".new";
    {
        std::ofstream file(beside, std::ios::binary | std::ios::trunc);
        file << text;
        file.close();
        if (!file)
            throw std::runtime_error("Can not write " + beside);
    }
    if (std::rename(beside.c_str(), path.c_str()) != 0)
        throw std::runtime_error("Can not rename " + beside + " to " + path);
}

}  // namespace testing_support
