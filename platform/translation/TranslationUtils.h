// Stand-in for the Translation Kit's bitmap reading. One translator is
// built in: TIFF, through libtiff.
#pragma once

#include <DataIO.h>

class BBitmap;

// The set of translators; the stand-in's default roster holds the built-in
// one.
class KELO_PLATFORM_API BTranslatorRoster {
public:
    static BTranslatorRoster* Default();

private:
    BTranslatorRoster() = default;
};

class KELO_PLATFORM_API BTranslationUtils {
public:
    // A new B_RGBA32 bitmap the caller owns, or null when the stream holds
    // no image the roster can read, or a damaged one.
    static BBitmap* GetBitmap(BPositionIO* stream, BTranslatorRoster* roster = nullptr);
    static BBitmap* GetBitmapFile(const char* path, BTranslatorRoster* roster = nullptr);

private:
    BTranslationUtils() = delete;
};
