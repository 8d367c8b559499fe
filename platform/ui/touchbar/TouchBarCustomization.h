// The touch bar customisation dialog: the user picks which of a bar's
// allowed items the strip shows and in what order; the choice is applied to
// the bar, saved in user defaults (TouchBar::saveCustomization) and the
// strip rebuilt.
//
// The dialog lists the allowed identifiers (the current choice first, in its
// order, then the rest) as check boxes labelled with each item's
// customization label (the identifier when the item has none; "Space" and
// "Flexible Space" for spaces); rows can be dragged into another order. The
// other-items proxy of a bar that has it stays checked ("Other Items"): the
// user may move it but not drop the nearer responders' items.
// "Use Default Set" restores the bar's defaults. Accepting with nothing
// checked keeps the defaults (a bar always shows something). Main thread only.
#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>
#include <string>
#include <vector>

class QListWidget;

namespace orvo {
class UserDefaults;
}

namespace orvo::ui {

class TouchBar;
class TouchBarStrip;

class TouchBarCustomizationDialog : public QDialog {
public:
    // `defaults` null = UserDefaults::standardUserDefaults(); `strip` (may be
    // null) is rebuilt after the choice is applied.
    TouchBarCustomizationDialog(std::shared_ptr<TouchBar> bar, std::shared_ptr<UserDefaults> defaults = nullptr,
                                TouchBarStrip* strip = nullptr, QWidget* parent = nullptr);
    ~TouchBarCustomizationDialog() override;

    // The checked identifiers in list order.
    std::vector<std::string> chosenIdentifiers() const;
    // Checks exactly these (listed first, in this order); unknown ones are ignored.
    void setChosenIdentifiers(const std::vector<std::string>& ids);
    // The label shown for an identifier ("" when not listed).
    std::string labelForIdentifier(const std::string& id) const;
    void useDefaultSet();

    // Applies and saves the choice, then closes.
    void accept() override;

private:
    void fill(const std::vector<std::string>& first);
    std::shared_ptr<TouchBar> bar_;
    std::shared_ptr<UserDefaults> defaults_;
    QPointer<TouchBarStrip> strip_;
    QListWidget* list_;
};

} // namespace orvo::ui
