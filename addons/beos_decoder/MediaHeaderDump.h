// A diagnostic of the BeOS decoder add-on: one line describing a media header.
#pragma once

#include <MediaDefs.h>

// Prints the header's type, size used, start time (also as minutes, seconds
// and hundredths), field sequence, file position, original size and data
// offset on one line to standard output.
void PrintMediaHeader(const media_header* header);
