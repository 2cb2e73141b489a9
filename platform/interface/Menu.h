// Stand-in for the interface kit's menu: an owned list of items, optionally
// in radio mode (one marked item).
#pragma once

#include <MenuItem.h>
#include <View.h>

#include <vector>

// Chosen once in the constructor, with no setter declared, so Layout keeps that value for the
// menu's life.
enum menu_layout : int32 { B_ITEMS_IN_ROW, B_ITEMS_IN_COLUMN, B_ITEMS_IN_MATRIX };

class KELO_PLATFORM_API BMenu : public BView {
public:
    explicit BMenu(const char* name, menu_layout layout = B_ITEMS_IN_COLUMN);
    // Deletes the items.
    ~BMenu() override;

    bool AddItem(BMenuItem* item);
    bool AddItem(BMenuItem* item, int32 index);
    bool AddSeparatorItem();
    // The item passes to the caller.
    BMenuItem* RemoveItem(int32 index);
    bool RemoveItem(BMenuItem* item);
    BMenuItem* ItemAt(int32 index) const;
    // CountItems is the size of fItems, so valid positions run from 0 to CountItems() - 1; with
    // three items, 0 to 2.
    int32 CountItems() const { return int32(fItems.size()); }
    int32 IndexOf(const BMenuItem* item) const;
    BMenuItem* FindItem(const char* label) const;
    BMenuItem* FindItem(uint32 command) const;
    BMenuItem* FindMarked() const;

    virtual void SetRadioMode(bool on);
    bool IsRadioMode() const { return fRadioMode; }
    // Only stores the flag; the menu relabels nothing here itself.
    virtual void SetLabelFromMarked(bool on) { fLabelFromMarked = on; }
    bool IsLabelFromMarked() const { return fLabelFromMarked; }
    virtual status_t SetTargetForItems(BHandler* target);
    virtual status_t SetTargetForItems(BMessenger messenger);
    // Only stores the flag; the items' own enabled states are left as they are.
    virtual void SetEnabled(bool enabled) { fEnabled = enabled; }
    bool IsEnabled() const { return fEnabled; }
    menu_layout Layout() const { return fLayout; }

private:
    // Item pointers in menu order; BMenuItem names BMenu its friend, so the menu can set each
    // item's private fMenu back-pointer.
    std::vector<BMenuItem*> fItems;
    menu_layout fLayout;
    bool fRadioMode;
    bool fLabelFromMarked;
    bool fEnabled;
};
