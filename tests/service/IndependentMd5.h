#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace corvane::testing {

// MD5 of bytes as md5sum(1) computes it: a check on our digest that shares
// no code with it.
inline std::string independentMd5(const std::string& bytes) {
    std::string path = (std::filesystem::temp_directory_path() / "corvane-md5-XXXXXX").string();
    const int fd = mkstemp(path.data());
    if (fd < 0)
        return "mkstemp failed";
    close(fd);
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::string out;
    if (FILE* pipe = popen(("md5sum '" + path + "'").c_str(), "r")) {
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        pclose(pipe);
    }
    std::filesystem::remove(path);
    return out.substr(0, out.find(' '));
}

} // namespace corvane::testing
