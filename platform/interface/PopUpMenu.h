// Stand-in for the interface kit's pop-up menu.
#pragma once

#include <Menu.h>

class KELO_PLATFORM_API BPopUpMenu : public BMenu {
public:
    explicit BPopUpMenu(const char* name, bool radioMode = true, bool labelFromMarked = true,
                        menu_layout layout = B_ITEMS_IN_COLUMN);
};
