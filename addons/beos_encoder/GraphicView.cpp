/*
 * Finds the image whose code section holds our_image, opens that image's file and reads its first
 * resource, whatever its type. It decodes that resource into a bitmap through the default
 * translator roster. The view then takes the bitmap's size and draws it, or keeps a fixed size and
 * draws nothing if any step fails.
 */
#include "GraphicView.h"

#include <Bitmap.h>
#include <DataIO.h>
#include <File.h>
#include <Resources.h>
#include <TranslationUtils.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// The picture's size, kept by the view when the picture cannot be read so
// that the panel's layout does not depend on it.
constexpr float kPictureWidth = 463, kPictureHeight = 145;

}  // namespace

status_t our_image(image_info* info)
{
    const char* self = reinterpret_cast<const char*>(&our_image);
    int32 cookie = 0;
    status_t status;
    while ((status = _get_next_image_info(0, &cookie, info)) == B_OK) {
        const char* text = static_cast<const char*>(info->text);
        // The image counts as ours when our_image's address lies within its text section, from its
        // start to start plus text_size.
        if (text <= self && text + info->text_size >= self)
            return B_OK;
    }
    // Reached only when the list runs out or fails, so this is the error that ended the walk and
    // never B_OK.
    return status;
}

GraphicView::GraphicView(BRect frame)
    : BView(frame, "DisplayView", B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP, B_WILL_DRAW), fBitmap(nullptr)
{
    image_info info;
    memset(&info, 0, sizeof(info));
    if (our_image(&info) != B_OK)
        printf("Error Finding Resource\n");
    printf("add-on name is %s\n", info.name);

    BFile file(info.name, B_READ_ONLY);
    BResources resources;
    if (resources.SetTo(&file) != B_OK)
        printf("Failed to find Resources\n");

    type_code type;
    int32 id;
    const char* name;
    size_t length;
    // Index 0 is the first resource in the file, of any type, so the add-on's file is expected to
    // carry the picture first.
    if (resources.GetResourceInfo(0, &type, &id, &name, &length)) {
        printf("Found a Resource %" PRId32 ", %" PRId32 ", %s, %zu\n", int32(type), id, name, length);
        size_t size = 0;
        const void* data = resources.LoadResource(type, id, &size);
        if (data) {
            BMemoryIO stream(data, size);
            // The stream only wraps the loaded resource's bytes, so the bitmap is decoded from
            // them here, while the resources object is still alive.
            fBitmap = BTranslationUtils::GetBitmap(&stream, BTranslatorRoster::Default());
            if (fBitmap)
                printf("Loaded Image\n");
        }
    }
    // Width() is right minus left, so passing it to ResizeTo keeps the view exactly one
    // bitmap-pixel per view-pixel; likewise 463 - 1 = 462 gives a 463-pixel-wide view.
    if (fBitmap)
        ResizeTo(fBitmap->Bounds().Width(), fBitmap->Bounds().Height());
    else
        ResizeTo(kPictureWidth - 1, kPictureHeight - 1);
}

GraphicView::~GraphicView()
{
    delete fBitmap;
    fBitmap = nullptr;
}

void GraphicView::AttachedToWindow() {}

void GraphicView::Draw(BRect update)
{
    // The same rectangle serves as source and destination because the view is sized to the bitmap
    // at its origin, so view and bitmap coordinates match.
    if (fBitmap)
        DrawBitmap(fBitmap, update, update);
}
