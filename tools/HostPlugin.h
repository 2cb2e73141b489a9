// Loads a decoder plugin the way the media framework does: dlopen, the one
// exported entry point, the plugin object and its registered formats.
#pragma once

#include <DecoderPlugin.h>

#include <string>

class HostPlugin {
public:
    HostPlugin() = default;
    ~HostPlugin();
    HostPlugin(const HostPlugin&) = delete;
    HostPlugin& operator=(const HostPlugin&) = delete;

    // False with *error set when the file cannot be loaded, lacks the entry
    // point, or its plugin cannot list its formats.
    bool Load(const std::string& path, std::string* error);

    BPrivate::media::DecoderPlugin* Plugin() const { return fPlugin; }
    media_format* Formats() const { return fFormats; }
    size_t FormatCount() const { return fFormatCount; }
    void* Handle() const { return fHandle; }

private:
    void* fHandle = nullptr;
    BPrivate::media::MediaPlugin* fObject = nullptr;
    BPrivate::media::DecoderPlugin* fPlugin = nullptr;
    media_format* fFormats = nullptr;
    size_t fFormatCount = 0;
};

// The add-on next to the running program, where the build puts both.
std::string HostPlugin_DefaultPath(const char* fileName);
