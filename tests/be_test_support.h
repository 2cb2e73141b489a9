// Helpers of the stand-in kit tests: scratch directories and whole files.
#pragma once

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// A scratch directory of the test's own, removed with its files.
class ScratchDirectory {
public:
    ScratchDirectory()
    {
        std::string pattern = std::string(KELO_TEST_SCRATCH) + "/be_XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        char canonical[PATH_MAX];
        path = realpath(mkdtemp(buffer.data()), canonical);
    }
    ~ScratchDirectory() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

inline std::vector<uint8_t> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// HOME pointed at `path` for the object's life: the stand-in's "/boot/home".
class ScopedHome {
public:
    explicit ScopedHome(const std::string& path)
    {
        const char* saved = getenv("HOME");
        fHad = saved != nullptr;
        fSaved = saved ? saved : "";
        setenv("HOME", path.c_str(), 1);
    }
    ~ScopedHome()
    {
        if (fHad)
            setenv("HOME", fSaved.c_str(), 1);
        else
            unsetenv("HOME");
    }

private:
    bool fHad;
    std::string fSaved;
};
