// Draws a tree of stand-in views into a PNG, so that a person can see a
// headless panel's layout: boxes with their labels, strings, sliders, check
// boxes, text controls, buttons, menu fields and whatever the views draw
// themselves (bitmaps). Built with cairo when the build found it.
#pragma once

#include <string>

class BView;

// Whether this build can draw (cairo was found).
bool PanelRender_Available();

// The root view's bounds become the picture, one pixel per unit. False with
// the reason in `error` when the PNG cannot be written or the build has no
// cairo.
bool PanelRender_WritePng(BView* root, const char* path, std::string* error);
