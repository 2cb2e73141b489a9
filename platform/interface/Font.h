// Stand-in for the interface kit's fonts. There is no font engine: the
// metrics are a fixed function of size and face, the same on every machine,
// so that layouts computed from them are reproducible. A character advances
// half the size (bold 0.55 of it); ascent, descent and leading are 0.8, 0.25
// and 0.1 of the size; each rounded up to a whole pixel.
#pragma once

#include <SupportDefs.h>

#include <string>

struct font_height {
    float ascent;
    float descent;
    float leading;
};

enum : uint16 {
    B_ITALIC_FACE = 0x0001,
    B_UNDERSCORE_FACE = 0x0002,
    B_NEGATIVE_FACE = 0x0004,
    B_OUTLINED_FACE = 0x0008,
    B_STRIKEOUT_FACE = 0x0010,
    B_BOLD_FACE = 0x0020,
    B_REGULAR_FACE = 0x0040,
};

enum : uint32 {
    B_FONT_FAMILY_AND_STYLE = 0x0001,
    B_FONT_SIZE = 0x0002,
    B_FONT_SHEAR = 0x0004,
    B_FONT_ROTATION = 0x0008,
    B_FONT_SPACING = 0x0010,
    B_FONT_ENCODING = 0x0020,
    B_FONT_FACE = 0x0040,
    B_FONT_FLAGS = 0x0080,
    B_FONT_ALL = 0x00ff,
};

class KELO_PLATFORM_API BFont {
public:
    BFont();
    BFont(const BFont* font);

    void SetSize(float size);
    float Size() const { return fSize; }
    void SetFace(uint16 face);
    uint16 Face() const { return fFace; }
    void SetFamilyAndStyle(const char* family, const char* style);
    void GetFamilyAndStyle(std::string* family, std::string* style) const;
    const char* Family() const { return fFamily.c_str(); }
    const char* Style() const { return fStyle.c_str(); }
    bool IsBold() const { return (fFace & B_BOLD_FACE) != 0; }

    // Average advance per character times the number of characters (bytes
    // that start a UTF-8 sequence), rounded up to a whole pixel.
    float StringWidth(const char* string) const;
    float StringWidth(const char* string, int32 length) const;
    void GetHeight(font_height* height) const;

    bool operator==(const BFont& other) const;
    bool operator!=(const BFont& other) const { return !(*this == other); }

private:
    std::string fFamily;
    std::string fStyle;
    float fSize;
    uint16 fFace;
};

extern KELO_PLATFORM_API const BFont* be_plain_font;
extern KELO_PLATFORM_API const BFont* be_bold_font;
extern KELO_PLATFORM_API const BFont* be_fixed_font;
