// The version kelo gives of itself: the add-ons name themselves by the
// product name, and kelo-host --version says the same number. (The encoder's
// signature in the streams it writes, "kelo5.3", is a mark decoders look for,
// not this number.)
#pragma once

#define KELO_VERSION "5.0.2"
#define KELO_PRODUCT_NAME "kelo MPEG-4 " KELO_VERSION
