// Stand-in for the interface kit's slider: an integer value held inside its
// limits, with the look (thumb, hash marks, limit labels, colours) kept so
// that a renderer can draw it.
#pragma once

#include <Control.h>

#include <string>

enum thumb_style : int32 { B_BLOCK_THUMB, B_TRIANGLE_THUMB };
enum hash_mark_location : int32 {
    B_HASH_MARKS_NONE = 0,
    B_HASH_MARKS_TOP = 1,
    B_HASH_MARKS_LEFT = 1,
    B_HASH_MARKS_BOTTOM = 2,
    B_HASH_MARKS_RIGHT = 2,
    B_HASH_MARKS_BOTH = 3,
};

class KELO_PLATFORM_API BSlider : public BControl {
public:
    BSlider(BRect frame, const char* name, const char* label, BMessage* message, int32 minValue, int32 maxValue,
            thumb_style thumbType = B_BLOCK_THUMB, uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
            uint32 flags = B_NAVIGABLE | B_WILL_DRAW | B_FRAME_EVENTS);
    ~BSlider() override;

    // Held to the limits.
    void SetValue(int32 value) override;
    void SetLimits(int32 minimum, int32 maximum);
    void GetLimits(int32* minimum, int32* maximum) const;
    // The value as a fraction of the range, 0 to 1.
    void SetPosition(float position);
    float Position() const;

    void SetLimitLabels(const char* minLabel, const char* maxLabel);
    const char* MinLimitLabel() const { return fMinLabel.c_str(); }
    const char* MaxLimitLabel() const { return fMaxLabel.c_str(); }
    void SetHashMarks(hash_mark_location where) { fHashMarks = where; }
    hash_mark_location HashMarks() const { return fHashMarks; }
    void SetHashMarkCount(int32 count) { fHashMarkCount = count < 0 ? 0 : count; }
    int32 HashMarkCount() const { return fHashMarkCount; }
    void SetStyle(thumb_style style) { fStyle = style; }
    thumb_style Style() const { return fStyle; }
    void SetBarColor(rgb_color color) { fBarColor = color; }
    rgb_color BarColor() const { return fBarColor; }
    void UseFillColor(bool useFill, const rgb_color* color = nullptr);
    // False when the bar is not filled; the colour is written either way.
    bool FillColor(rgb_color* color) const;
    void SetBarThickness(float thickness) { fBarThickness = thickness < 1 ? 1 : thickness; }
    float BarThickness() const { return fBarThickness; }
    void SetOrientation(orientation which) { fOrientation = which; }
    orientation Orientation() const { return fOrientation; }
    void SetModificationMessage(BMessage* message);
    BMessage* ModificationMessage() const { return fModificationMessage; }

    // Label line, bar with its thumb and hash marks, limit-label line.
    void GetPreferredSize(float* width, float* height) override;

private:
    int32 fMin;
    int32 fMax;
    std::string fMinLabel;
    std::string fMaxLabel;
    hash_mark_location fHashMarks;
    int32 fHashMarkCount;
    thumb_style fStyle;
    rgb_color fBarColor;
    rgb_color fFillColor;
    bool fUseFill;
    float fBarThickness;
    orientation fOrientation;
    BMessage* fModificationMessage;
};
