// Forward-transform scale table set-up (the transforms live in DCT/Fdct_AAN sources).
#pragma once

void init_FDCT_AAN();
