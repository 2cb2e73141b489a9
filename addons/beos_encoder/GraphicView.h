// The about picture at the top of the encoder's settings panel, read from
// the add-on's own file.
#pragma once

#include <OS.h>
#include <View.h>

class BBitmap;

class GraphicView : public BView {
public:
    // Loads the picture; the view takes its size. Without it the view keeps
    // that size and draws nothing.
    explicit GraphicView(BRect frame);
    ~GraphicView() override;

    void AttachedToWindow() override;
    void Draw(BRect update) override;

    // The decoded picture, or null.
    const BBitmap* Picture() const { return fBitmap; }

private:
    BBitmap* fBitmap;
};

// The image (program or add-on) whose code holds this function: 0, or the
// image list's error when it has no such image.
status_t our_image(image_info* info);
