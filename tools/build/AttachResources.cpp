// Build tool: gives a file a resource container at its end, replacing the
// one it has. Usage:
//   kelo-attach-resources FILE (TYPE ID NAME file:PATH|string:TEXT)...
// TYPE is four characters ("bits"); a string item keeps its terminating NUL,
// as the platform stores strings.

#include <ResourceFormat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

int Fail(const char* what, const char* detail)
{
    fprintf(stderr, "kelo-attach-resources: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    return 1;
}

bool ReadWhole(const char* path, std::vector<uint8>* data)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || (argc - 2) % 4 != 0)
        return Fail("usage: FILE (TYPE ID NAME file:PATH|string:TEXT)...", nullptr);
    std::vector<kelo_resources::Item> items;
    for (int i = 2; i < argc; i += 4) {
        kelo_resources::Item item;
        if (strlen(argv[i]) != 4)
            return Fail("a type has four characters", argv[i]);
        const auto* type = reinterpret_cast<const uint8*>(argv[i]);
        item.type = uint32(type[0]) << 24 | type[1] << 16 | type[2] << 8 | type[3];
        char* end;
        errno = 0;
        long id = strtol(argv[i + 1], &end, 10);
        if (*end || errno || id < INT32_MIN || id > INT32_MAX)
            return Fail("bad id", argv[i + 1]);
        item.id = int32(id);
        item.name = argv[i + 2];
        const char* source = argv[i + 3];
        if (strncmp(source, "file:", 5) == 0) {
            if (!ReadWhole(source + 5, &item.data))
                return Fail("cannot read", source + 5);
        } else if (strncmp(source, "string:", 7) == 0) {
            item.data.assign(source + 7, source + strlen(source) + 1);
        } else {
            return Fail("data is file:PATH or string:TEXT", source);
        }
        items.push_back(std::move(item));
    }
    std::vector<uint8> container = kelo_resources::Serialize(items);
    if (container.empty())
        return Fail("resources too large", nullptr);

    std::vector<uint8> file;
    if (!ReadWhole(argv[1], &file))
        return Fail("cannot read", argv[1]);
    // Drop the container a previous run appended.
    if (file.size() >= kelo_resources::kTrailerSize) {
        uint32 size = kelo_resources::TrailerContainerSize(file.data() + file.size() - kelo_resources::kTrailerSize);
        if (size && size <= file.size() - kelo_resources::kTrailerSize)
            file.resize(file.size() - kelo_resources::kTrailerSize - size);
    }
    file.insert(file.end(), container.begin(), container.end());
    // Rewritten in place, so the file keeps its mode and its node.
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    if (!out.flush())
        return Fail("cannot write", argv[1]);
    return 0;
}
