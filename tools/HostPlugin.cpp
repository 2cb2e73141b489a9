/*
 * Loads a decoder add-on: Load opens the shared object with every symbol bound at once, calls its
 * instantiate_plugin entry point, keeps the object only if it is a decoder plugin, and asks it for
 * its formats. HostPlugin_DefaultPath finds a file in the running program's directory.
 */
#include "HostPlugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

HostPlugin::~HostPlugin()
{
    // The object is deleted before dlclose, since its code lies in the library.
    delete fObject;
    if (fHandle != nullptr)
        dlclose(fHandle);
}

bool HostPlugin::Load(const std::string& path, std::string* error)
{
    fHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (fHandle == nullptr) {
        *error = std::string("cannot load the add-on: ") + dlerror();
        return false;
    }
    auto instantiate = reinterpret_cast<instantiate_plugin_func>(dlsym(fHandle, "instantiate_plugin"));
    if (instantiate == nullptr) {
        *error = path + " has no instantiate_plugin";
        return false;
    }
    // fObject is kept even when the cast below fails, so the destructor still deletes it.
    fObject = instantiate();
    fPlugin = dynamic_cast<BPrivate::media::DecoderPlugin*>(fObject);
    if (fPlugin == nullptr) {
        *error = path + " is not a decoder plugin";
        return false;
    }
    const status_t status = fPlugin->GetSupportedFormats(&fFormats, &fFormatCount);
    if (status != B_OK) {
        char text[96];
        std::snprintf(text, sizeof(text), " cannot list its formats (status 0x%08x)", unsigned(status));
        *error = path + text;
        return false;
    }
    return true;
}

std::string HostPlugin_DefaultPath(const char* fileName)
{
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0)
        return fileName;
    std::string dir(self, size_t(length));
    // Keeps up to the last slash: "/a/b/host" gives "/a/b/"; with no slash, npos + 1 wraps to 0
    // and fileName is returned alone.
    dir.resize(dir.rfind('/') + 1);
    return dir + fileName;
}
