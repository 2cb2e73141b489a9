// Stand-in for the interface kit's menu item: a label, a mark and a message.
#pragma once

#include <Invoker.h>

#include <string>

class BMenu;

class KELO_PLATFORM_API BMenuItem : public BInvoker {
public:
    BMenuItem(const char* label, BMessage* message, char shortcut = 0, uint32 modifiers = 0);
    ~BMenuItem() override;

    virtual void SetLabel(const char* label);
    const char* Label() const { return fLabel.c_str(); }
    // Marking an item of a radio-mode menu unmarks the others.
    virtual void SetMarked(bool marked);
    bool IsMarked() const { return fMarked; }
    virtual void SetEnabled(bool enabled) { fEnabled = enabled; }
    bool IsEnabled() const { return fEnabled; }
    BMenu* Menu() const { return fMenu; }
    char Shortcut(uint32* modifiers = nullptr) const;

    // Sends the message with "when", "source" (this item) and "index".
    status_t Invoke(BMessage* message = nullptr) override;

private:
    friend class BMenu;
    std::string fLabel;
    bool fMarked;
    bool fEnabled;
    char fShortcut;
    uint32 fModifiers;
    BMenu* fMenu;
};

class KELO_PLATFORM_API BSeparatorItem : public BMenuItem {
public:
    BSeparatorItem();
};
