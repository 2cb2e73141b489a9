/*
 * Draws a tree of BViews into a PNG file with cairo. The standard kit controls (boxes, string
 * views, sliders, check boxes, text controls, buttons and menu fields) are painted by hand from
 * their own state and font metrics. Other views draw themselves through CairoPainter, which maps
 * their calls onto the same cairo context. PanelRender_WritePng makes an image the size of the
 * root view, fills it with the panel colour, installs the painter only for the recursive walk in
 * RenderView, then streams the image to the file through stdio. Without cairo, both entry points
 * report that drawing is unavailable.
 */
#include "PanelRender.h"

#include <View.h>

#ifndef KELO_HAVE_CAIRO

// Without cairo, drawing is never available, and PanelRender_WritePng below always fails.
bool PanelRender_Available()
{
    return false;
}

// Fails in every case in this build: the view and path are ignored, and error, when given, gets
// the reason.
bool PanelRender_WritePng(BView*, const char*, std::string* error)
{
    if (error)
        *error = "drawing panels is unavailable: this build has no cairo";
    return false;
}

#else

#include <Bitmap.h>
#include <Box.h>
#include <Button.h>
#include <CheckBox.h>
#include <Menu.h>
#include <MenuField.h>
#include <MenuItem.h>
#include <Slider.h>
#include <StringView.h>
#include <TextControl.h>
#include <Window.h>

#include <cairo.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// kShadow and kLight make the two lines of a fancy box border; kDark outlines fields, buttons,
// menus and the slider; kField fills text fields and check squares; kButton fills buttons, menus
// and thumbs.
const rgb_color kShadow = make_color(152, 152, 152);
const rgb_color kLight = make_color(255, 255, 255);
const rgb_color kDark = make_color(96, 96, 96);
const rgb_color kField = make_color(255, 255, 255);
const rgb_color kButton = make_color(232, 232, 232);

void SetColor(cairo_t* cr, rgb_color color)
{
    // Converts 0 to 255 channels to cairo's 0 to 1 range; alpha is passed through, so a colour
    // with alpha 0 paints nothing.
    cairo_set_source_rgba(cr, color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0);
}

// Rectangles have inclusive edges: a fill covers right - left + 1 pixels, a
// stroke runs through the pixel centres of the edge pixels.
void Fill(cairo_t* cr, BRect rect, rgb_color color)
{
    // An inverted rectangle (right < left or bottom < top) draws nothing; BRect(0, 0, 9, 9) fills
    // 10 by 10 pixels.
    if (!rect.IsValid())
        return;
    SetColor(cr, color);
    cairo_rectangle(cr, rect.left, rect.top, rect.Width() + 1, rect.Height() + 1);
    cairo_fill(cr);
}

void Stroke(cairo_t* cr, BRect rect, rgb_color color)
{
    if (!rect.IsValid())
        return;
    SetColor(cr, color);
    cairo_set_line_width(cr, 1);
    // The half-pixel offset puts the one-pixel line on pixel centres: BRect(0, 0, 9, 9) gives a
    // path from 0.5 to 9.5 that lights whole pixels 0 and 9 rather than smearing over two rows.
    cairo_rectangle(cr, rect.left + 0.5, rect.top + 0.5, rect.Width(), rect.Height());
    cairo_stroke(cr);
}

void Line(cairo_t* cr, BPoint from, BPoint to, rgb_color color)
{
    SetColor(cr, color);
    cairo_set_line_width(cr, 1);
    // The same half-pixel offset as Stroke, so that a one-pixel line covers whole pixels.
    cairo_move_to(cr, from.x + 0.5, from.y + 0.5);
    cairo_line_to(cr, to.x + 0.5, to.y + 0.5);
    cairo_stroke(cr);
}

font_height HeightOf(const BFont& font)
{
    // Returned by value, so callers can read ascent or descent straight from the call.
    font_height height;
    font.GetHeight(&height);
    return height;
}

// Text in a real face, squeezed when it runs wider than the stand-in's
// fixed metrics say, so that the picture shows the layout those metrics
// made.
void Text(cairo_t* cr, const BFont& font, const char* text, float x, float baseline, rgb_color color)
{
    // Null or empty text draws nothing.
    if (!text || !*text)
        return;
    cairo_save(cr);
    cairo_select_font_face(cr, "DejaVu Sans Condensed", CAIRO_FONT_SLANT_NORMAL,
                           font.IsBold() ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, font.Size() * 1.1);
    // Unhinted advances, so that a squeezed line keeps the width it was
    // squeezed to.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text, &extents);
    // room is the width the BFont's own metrics give. Room 50 against a cairo advance of 60 scales
    // x by 50 / 60 = 0.833; narrower text is left as it is.
    double room = font.StringWidth(text);
    // Drawing at the origin after the translate makes the scale shrink the text toward x, not
    // toward the image's left edge.
    cairo_translate(cr, x, baseline);
    if (extents.x_advance > room && extents.x_advance > 0)
        cairo_scale(cr, room / extents.x_advance, 1);
    SetColor(cr, color);
    cairo_move_to(cr, 0, 0);
    cairo_show_text(cr, text);
    // Puts back the font, the options and the transform, so later drawing is unaffected.
    cairo_restore(cr);
}

// The baseline that centres a line of `font` in `top` .. `bottom`.
float CentredBaseline(const BFont& font, float top, float bottom)
{
    font_height height = HeightOf(font);
    // Top 0, bottom 19, ascent 10 and descent 3 give (0 + 19 + 1 + 10 - 3) / 2 = 13.5, floored to
    // 13: the text spans rows 3 to 16 of the 20.
    return std::floor((top + bottom + 1 + height.ascent - height.descent) / 2);
}

void DrawBox(cairo_t* cr, BBox* box)
{
    // Coordinates are the box's own, since RenderView has translated to its frame.
    BRect bounds = box->Bounds();
    float top = box->TopBorderOffset();
    if (box->Border() == B_FANCY_BORDER) {
        // A fancy border is a shadow rectangle with a light one a pixel lower and to the right,
        // which gives an etched line.
        Stroke(cr, BRect(bounds.left, top, bounds.right - 1, bounds.bottom - 1), kShadow);
        Stroke(cr, BRect(bounds.left + 1, top + 1, bounds.right, bounds.bottom), kLight);
    } else if (box->Border() == B_PLAIN_BORDER) {
        Stroke(cr, BRect(bounds.left, top, bounds.right, bounds.bottom), kShadow);
    }
    // A text label is drawn 8 pixels in, over a patch of the low colour that hides the border
    // behind it. A label view is a child and draws itself in the walk.
    if (box->Label() && !box->LabelView()) {
        const BFont& font = box->Font();
        float width = font.StringWidth(box->Label());
        Fill(cr, BRect(6, 0, 6 + width + 4, HeightOf(font).ascent + HeightOf(font).descent), box->LowColor());
        Text(cr, font, box->Label(), 8, HeightOf(font).ascent, box->HighColor());
    }
}

void DrawStringView(cairo_t* cr, BStringView* view)
{
    const BFont& font = view->Font();
    float width = font.StringWidth(view->Text());
    float room = view->Bounds().Width();
    // With room 100 and width 40, right alignment gives x 60 and centre gives 30; any other
    // alignment gives 0. Text wider than the view gives a negative x.
    float x = view->Alignment() == B_ALIGN_RIGHT    ? room - width
              : view->Alignment() == B_ALIGN_CENTER ? (room - width) / 2
                                                    : 0;
    Text(cr, font, view->Text(), x, HeightOf(font).ascent, view->HighColor());
}

void DrawCheckBox(cairo_t* cr, BCheckBox* box)
{
    BRect bounds = box->Bounds();
    // The square covers rows top to top + 11 and is centred vertically: bounds with Height 19 give
    // floor((19 - 11) / 2) = 4.
    float top = std::floor((bounds.Height() - 11) / 2);
    BRect square(1, top, 12, top + 11);
    Fill(cr, square, kField);
    Stroke(cr, square, kDark);
    // Only the on value draws the cross; any other value leaves the square empty.
    if (box->Value() == B_CONTROL_ON) {
        Line(cr, BPoint(3, top + 2), BPoint(10, top + 9), box->HighColor());
        Line(cr, BPoint(3, top + 9), BPoint(10, top + 2), box->HighColor());
    }
    // The label starts 18 pixels in, clear of the square.
    Text(cr, box->Font(), box->Label(), 18, CentredBaseline(box->Font(), bounds.top, bounds.bottom), box->HighColor());
}

void DrawTextControl(cairo_t* cr, BTextControl* control)
{
    BRect bounds = control->Bounds();
    float baseline = CentredBaseline(control->Font(), bounds.top, bounds.bottom);
    // The label is drawn only when the divider leaves room for it; the field always starts at the
    // divider.
    if (control->Divider() > 0)
        Text(cr, control->Font(), control->Label(), 0, baseline, control->HighColor());
    BRect field(control->Divider(), bounds.top + 1, bounds.right - 1, bounds.bottom - 1);
    Fill(cr, field, kField);
    Stroke(cr, field, kDark);
    Text(cr, control->Font(), control->Text(), field.left + 3, baseline, control->HighColor());
}

void DrawButton(cairo_t* cr, BButton* button)
{
    // The frame is inset one pixel on each side. The label is centred across the full bounds, and
    // vertically within the inset frame.
    BRect bounds = button->Bounds().InsetByCopy(1, 1);
    Fill(cr, bounds, kButton);
    Stroke(cr, bounds, kDark);
    float width = button->Font().StringWidth(button->Label());
    Text(cr, button->Font(), button->Label(), std::floor((button->Bounds().Width() - width) / 2),
         CentredBaseline(button->Font(), bounds.top, bounds.bottom), button->HighColor());
}

void DrawMenuField(cairo_t* cr, BMenuField* field)
{
    BRect bounds = field->Bounds();
    const BFont& font = field->Font();
    float baseline = CentredBaseline(font, bounds.top, bounds.bottom);
    if (field->Label())
        Text(cr, font, field->Label(), 0, baseline, field->HighColor());
    const char* shown = field->MenuLabel();
    // The pop-up takes its label's width plus 26 pixels for padding and the arrow, but never
    // reaches past the field's right edge less one.
    float right = std::min(bounds.right - 1, field->Divider() + font.StringWidth(shown) + 26);
    BRect menu(field->Divider(), bounds.top + 2, right, bounds.bottom - 2);
    Fill(cr, menu, kButton);
    Stroke(cr, menu, kDark);
    Text(cr, font, shown, menu.left + 6, baseline, field->HighColor());
    // The pop-up's arrow.
    float middle = std::floor((menu.top + menu.bottom) / 2);
    SetColor(cr, kDark);
    cairo_move_to(cr, menu.right - 12, middle - 2);
    cairo_line_to(cr, menu.right - 4, middle - 2);
    cairo_line_to(cr, menu.right - 8, middle + 3);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// Label line, bar band (18 units, the thumb's), hash marks, limit labels:
// the rows the slider's preferred size counts.
void DrawSlider(cairo_t* cr, BSlider* slider)
{
    BRect bounds = slider->Bounds();
    const BFont& font = slider->Font();
    font_height height = HeightOf(font);
    float line = height.ascent + height.descent + height.leading;
    float y = 0;
    if (slider->Label() && *slider->Label()) {
        Text(cr, font, slider->Label(), 0, height.ascent, slider->HighColor());
        // Two rows of space separate the label from the bar band.
        y += line + 2;
    }
    // Top hash marks take 4 rows above the band; they are drawn into those rows once the bar is in
    // place.
    if (slider->HashMarks() & B_HASH_MARKS_TOP)
        y += 4;
    // Inset 7 pixels on each side, so that the thumb at either end stays inside the view.
    const float inset = 7;
    float left = bounds.left + inset, right = bounds.right - inset;
    float thickness = slider->BarThickness();
    // The bar is centred in the 18-row band: thickness 6 gives barTop y + 6, so the bar covers
    // rows y + 6 to y + 11.
    float barTop = y + std::floor((18 - thickness) / 2);
    BRect bar(left, barTop, right, barTop + thickness - 1);
    Fill(cr, bar, slider->BarColor());
    // Position() is a fraction from 0 to 1: with left 7, right 93 and position 0.5, the thumb sits
    // at 50.
    float thumb = std::round(left + slider->Position() * (right - left));
    rgb_color fill;
    // Only a slider with a fill colour shades the bar, from its left end up to the thumb.
    if (slider->FillColor(&fill))
        Fill(cr, BRect(left, bar.top, thumb, bar.bottom), fill);
    Stroke(cr, bar, kDark);

    auto hashMarks = [&](float top) {
        int32 count = slider->HashMarkCount();
        // Marks are spread from left to right inclusive; a count under 2 draws none, which keeps
        // count - 1 from being 0. A count of 3 over 7 to 93 gives marks at 7, 50 and 93.
        for (int32 i = 0; count > 1 && i < count; i++) {
            float x = std::round(left + (right - left) * i / (count - 1));
            Line(cr, BPoint(x, top), BPoint(x, top + 3), kDark);
        }
    };
    if (slider->HashMarks() & B_HASH_MARKS_TOP)
        hashMarks(y - 4);
    if (slider->Style() == B_TRIANGLE_THUMB) {
        SetColor(cr, kButton);
        // The apex sits on the bar's top and the 14-pixel base on the band's last row;
        // fill_preserve keeps the path for the outline.
        cairo_move_to(cr, thumb + 0.5, barTop + 1);
        cairo_line_to(cr, thumb + 7.5, y + 17.5);
        cairo_line_to(cr, thumb - 6.5, y + 17.5);
        cairo_close_path(cr);
        cairo_fill_preserve(cr);
        SetColor(cr, kDark);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    } else {
        BRect block(thumb - 5, y + 1, thumb + 5, y + 16);
        Fill(cr, block, kButton);
        Stroke(cr, block, kDark);
    }
    // Moves past the band, so bottom marks and the limit labels go under it.
    y += 18;
    if (slider->HashMarks() & B_HASH_MARKS_BOTTOM) {
        hashMarks(y);
        y += 4;
    }
    float baseline = y + height.ascent;
    Text(cr, font, slider->MinLimitLabel(), 0, baseline, slider->HighColor());
    // The max label is right-aligned to the bounds, the min label left-aligned.
    Text(cr, font, slider->MaxLimitLabel(), bounds.right - font.StringWidth(slider->MaxLimitLabel()), baseline,
         slider->HighColor());
}

// Where the drawing calls of views that draw themselves go.
class CairoPainter : public BViewPainter {
public:
    // fRoot is the root's screen origin, taken once; each point a view gives is mapped to the
    // image by its own screen position less this.
    CairoPainter(cairo_t* cr, const BView* root) : fCr(cr), fRoot(root->ConvertToScreen(BPoint(0, 0))) {}

    void FillRect(const BView* view, BRect rect, rgb_color color) override { Fill(fCr, Place(view, rect), color); }
    void StrokeRect(const BView* view, BRect rect, rgb_color color) override { Stroke(fCr, Place(view, rect), color); }
    void StrokeLine(const BView* view, BPoint from, BPoint to, rgb_color color) override
    {
        Line(fCr, Place(view, from), Place(view, to), color);
    }
    void DrawString(const BView* view, const char* string, BPoint baseline, const BFont& font, rgb_color color) override
    {
        BPoint at = Place(view, baseline);
        Text(fCr, font, string, at.x, at.y, color);
    }
    void DrawBitmap(const BView* view, const BBitmap* bitmap, BRect source, BRect destination) override;

private:
    BPoint Place(const BView* view, BPoint point) const
    {
        BPoint screen = view->ConvertToScreen(point);
        return BPoint(screen.x - fRoot.x, screen.y - fRoot.y);
    }
    BRect Place(const BView* view, BRect rect) const
    {
        return BRect(Place(view, rect.LeftTop()), Place(view, rect.RightBottom()));
    }

    cairo_t* fCr;
    BPoint fRoot;
};

void CairoPainter::DrawBitmap(const BView* view, const BBitmap* bitmap, BRect source, BRect destination)
{
    // Only valid 32-bit RGB bitmaps are drawn; any other is skipped without a word.
    if (!bitmap || !bitmap->IsValid() || (bitmap->ColorSpace() != B_RGBA32 && bitmap->ColorSpace() != B_RGB32))
        return;
    BRect bounds = bitmap->Bounds();
    int width = int(bounds.Width()) + 1, height = int(bounds.Height()) + 1;
    // Cairo wants premultiplied alpha in the same byte order.
    int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    // The pixels are copied into cairo's row stride and premultiplied. The vector outlives the
    // surface that points into it, since the surface is destroyed before return.
    std::vector<uint8> pixels(size_t(stride) * height);
    bool alpha = bitmap->ColorSpace() == B_RGBA32;
    for (int y = 0; y < height; y++) {
        const uint8* in = static_cast<const uint8*>(bitmap->Bits()) + size_t(y) * bitmap->BytesPerRow();
        uint8* out = &pixels[size_t(y) * stride];
        for (int x = 0; x < width; x++) {
            // RGB32 counts as opaque. A channel of 200 at alpha 128 gives (25600 + 127) / 255 =
            // 100.
            unsigned a = alpha ? in[4 * x + 3] : 255;
            for (int c = 0; c < 3; c++)
                out[4 * x + c] = uint8((in[4 * x + c] * a + 127) / 255);
            out[4 * x + 3] = uint8(a);
        }
    }
    cairo_surface_t* image =
        cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, width, height, stride);
    BRect place = Place(view, destination);
    if (source.IsValid() && place.IsValid()) {
        cairo_save(fCr);
        cairo_rectangle(fCr, place.left, place.top, place.Width() + 1, place.Height() + 1);
        cairo_clip(fCr);
        cairo_translate(fCr, place.left, place.top);
        // Maps source pixels to the destination: a 10-wide source in a 20-wide place is scaled by
        // 2. The source's corner is shifted onto the place's corner, and the clip keeps the rest
        // of the bitmap out.
        cairo_scale(fCr, (place.Width() + 1) / (source.Width() + 1), (place.Height() + 1) / (source.Height() + 1));
        cairo_set_source_surface(fCr, image, -source.left, -source.top);
        cairo_paint(fCr);
        cairo_restore(fCr);
    }
    cairo_surface_destroy(image);
}

void RenderView(cairo_t* cr, BView* view, const BView* root, BRect clip)
{
    // A pop-up menu is drawn by its field; hidden views not at all.
    if (view->IsHidden() || dynamic_cast<BMenu*>(view))
        return;
    BPoint origin = view->ConvertToScreen(BPoint(0, 0));
    BPoint rootOrigin = root->ConvertToScreen(BPoint(0, 0));
    // The view's frame in the root's coordinates, which are the image's.
    BRect frame = view->Bounds().OffsetToCopy(origin.x - rootOrigin.x, origin.y - rootOrigin.y);
    // clip is what the parents leave visible; a view wholly outside it draws nothing, nor do its
    // children.
    clip = clip & frame;
    if (!clip.IsValid())
        return;
    cairo_save(cr);
    cairo_rectangle(cr, clip.left, clip.top, clip.Width() + 1, clip.Height() + 1);
    cairo_clip(cr);
    // A transparent view leaves what its parent drew.
    if (view->ViewColor() != B_TRANSPARENT_COLOR)
        Fill(cr, frame, view->ViewColor());
    cairo_save(cr);
    // The hand-drawn controls draw in their own coordinates, so the context moves to the frame's
    // corner.
    cairo_translate(cr, frame.left, frame.top);
    if (auto* box = dynamic_cast<BBox*>(view))
        DrawBox(cr, box);
    else if (auto* string = dynamic_cast<BStringView*>(view))
        DrawStringView(cr, string);
    else if (auto* slider = dynamic_cast<BSlider*>(view))
        DrawSlider(cr, slider);
    else if (auto* check = dynamic_cast<BCheckBox*>(view))
        DrawCheckBox(cr, check);
    else if (auto* text = dynamic_cast<BTextControl*>(view))
        DrawTextControl(cr, text);
    else if (auto* button = dynamic_cast<BButton*>(view))
        DrawButton(cr, button);
    else if (auto* field = dynamic_cast<BMenuField*>(view))
        DrawMenuField(cr, field);
    // The painter places Draw's calls by screen position itself, so the translation is undone
    // first.
    cairo_restore(cr);
    // Views of the add-ons' own classes draw through the painter.
    if (!dynamic_cast<BControl*>(view) && !dynamic_cast<BBox*>(view) && !dynamic_cast<BStringView*>(view) &&
        !dynamic_cast<BMenuField*>(view))
        view->Draw(view->Bounds());
    // Children draw after their parent, over it, each cut to this view's clip.
    for (int32 i = 0; i < view->CountChildren(); i++)
        RenderView(cr, view->ChildAt(i), root, clip);
    cairo_restore(cr);
}

}  // namespace

bool PanelRender_Available()
{
    // With cairo, drawing is always available.
    return true;
}

// Fontconfig, which cairo finds its faces through, keeps its configuration
// for the life of the process; the leak checker of a sanitizer build is told
// so rather than reporting it at the exit of every program that draws a
// panel.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options()
{
    // Keeps the leak checker from listing the suppressions it used at exit.
    return "print_suppressions=0";
}

bool PanelRender_WritePng(BView* root, const char* path, std::string* error)
{
    auto fail = [error](const std::string& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (!root || !path)
        return fail("no view or no file name");
    BRect bounds = root->Bounds();
    // Each side is capped at 8192 pixels: bounds 0 to 99 make 100.
    if (!bounds.IsValid() || bounds.Width() + 1 > 8192 || bounds.Height() + 1 > 8192)
        return fail("the view has no drawable size");
    // The ceiling rounds fractional bounds up to whole pixels.
    int width = int(std::ceil(bounds.Width() + 1)), height = int(std::ceil(bounds.Height() + 1));
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return fail("cannot make a picture of that size");
    cairo_t* cr = cairo_create(surface.get());
    // Fills with the panel colour, so views with a transparent view colour show it.
    Fill(cr, BRect(0, 0, width - 1, height - 1), ui_color(B_PANEL_BACKGROUND_COLOR));
    // The painter is shared by every BView, so it is set only for the walk and the previous one is
    // put back right after.
    BViewPainter* previous = BView::Painter();
    CairoPainter painter(cr, root);
    BView::SetPainter(&painter);
    RenderView(cr, root, root, BRect(0, 0, width - 1, height - 1));
    BView::SetPainter(previous);
    // The context goes before writing; the surface still holds the pixels.
    cairo_destroy(cr);
    // Written through a file of the host's own, so that a failure is said
    // in the system's words, not the drawing library's.
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr)
        return fail(std::string("cannot write ") + path + ": " + std::strerror(errno));
    struct Sink {
        std::FILE* file;
        int error;
    } sink{file, 0};
    const cairo_status_t status = cairo_surface_write_to_png_stream(
        surface.get(),
        [](void* closure, const unsigned char* data, unsigned int length) {
            Sink* to = static_cast<Sink*>(closure);
            if (std::fwrite(data, 1, length, to->file) == length)
                return CAIRO_STATUS_SUCCESS;
            // The first failed write keeps its errno, or EIO when errno is 0, and cairo is told
            // the write failed.
            to->error = errno != 0 ? errno : EIO;
            return CAIRO_STATUS_WRITE_ERROR;
        },
        &sink);
    // The file is closed whatever the writes did; a close error counts only when no write failed
    // first.
    if (std::fclose(file) != 0 && sink.error == 0)
        sink.error = errno != 0 ? errno : EIO;
    // A system error is reported ahead of cairo's status, so a failed write reads in the system's
    // words.
    if (sink.error != 0)
        return fail(std::string("cannot write ") + path + ": " + std::strerror(sink.error));
    if (status != CAIRO_STATUS_SUCCESS)
        return fail(std::string("cannot write ") + path + ": " + cairo_status_to_string(status));
    return true;
}

#endif
