/*
 * Lets the user edit a touch bar's choice as a list of checkable rows. The rows themselves hold
 * the pending state: fill builds them from an identifier list, dragging and checking change them,
 * and chosenIdentifiers reads them back. The bar keeps its old choice until accept applies, saves
 * and shows the new one.
 */
#include "platform/ui/touchbar/TouchBarCustomization.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/touchbar/TouchBar.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo::ui {

namespace {
// Each row stores its identifier under this role, because its text is only a label and need not be
// unique.
constexpr int kIdentifierRole = Qt::UserRole + 1;

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}
} // namespace

TouchBarCustomizationDialog::TouchBarCustomizationDialog(std::shared_ptr<TouchBar> bar,
                                                         std::shared_ptr<UserDefaults> defaults, TouchBarStrip* strip,
                                                         QWidget* parent)
    : QDialog(parent), bar_(std::move(bar)),
      defaults_(defaults ? std::move(defaults) : UserDefaults::standardUserDefaults()), strip_(strip),
      list_(new QListWidget(this)) {
    setWindowTitle(QStringLiteral("Customize Touch Bar"));
    list_->setDragDropMode(QAbstractItemView::InternalMove);
    list_->setDefaultDropAction(Qt::MoveAction);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* reset = buttons->addButton(QStringLiteral("Use Default Set"), QDialogButtonBox::ResetRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A button with the reset role triggers neither accepted nor rejected, so it needs its own
    // connection and leaves the dialog open.
    QObject::connect(reset, &QPushButton::clicked, this, [this] { useDefaultSet(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addWidget(buttons);
    fill(bar_ ? bar_->itemIdentifiers() : std::vector<std::string>{});
}

TouchBarCustomizationDialog::~TouchBarCustomizationDialog() = default;

// Rebuilds all rows. With a, b and c allowed, a first of {c, a} lists c and a checked, then b
// unchecked. Identifiers that are not allowed are dropped, except the proxy, and a repeated one is
// listed once.
void TouchBarCustomizationDialog::fill(const std::vector<std::string>& first) {
    list_->clear();
    if (!bar_) return;
    const auto& allowed = bar_->customizationAllowedItemIdentifiers();
    std::vector<std::string> order;
    const std::string proxy = kTouchBarOtherItemsProxyIdentifier;
    for (const auto& id : first)
        if ((contains(allowed, id) || id == proxy) && !contains(order, id)) order.push_back(id);
    for (const auto& id : allowed)
        if (!contains(order, id)) order.push_back(id);
    // The place of the nearer responders' items is not the user's to remove.
    if (!contains(order, proxy) && contains(bar_->defaultItemIdentifiers(), proxy)) order.push_back(proxy);
    for (const auto& id : order) {
        // Looking up a label may make the delegate create the item; the bar keeps it, so the strip
        // later gets the same one.
        std::string label;
        if (id == kTouchBarFixedSpaceSmallIdentifier) label = "Space";
        else if (id == kTouchBarFlexibleSpaceIdentifier) label = "Flexible Space";
        else if (id == proxy) label = "Other Items";
        else if (auto item = bar_->itemForIdentifier(id); item && !item->customizationLabel().empty())
            label = item->customizationLabel();
        else label = id;
        auto* row = new QListWidgetItem(QString::fromStdString(label), list_);
        row->setData(kIdentifierRole, QString::fromStdString(id));
        const bool fixed = id == proxy;
        // Leaving out Qt::ItemIsDropEnabled makes a dragged row land between rows, not on top of
        // one. The proxy row also lacks the checkable flag, so the user can't clear its check
        // mark.
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled |
                      (fixed ? Qt::NoItemFlags : Qt::ItemIsUserCheckable));
        row->setCheckState(fixed || contains(first, id) ? Qt::Checked : Qt::Unchecked);
    }
}

std::vector<std::string> TouchBarCustomizationDialog::chosenIdentifiers() const {
    std::vector<std::string> out;
    for (int i = 0; i < list_->count(); ++i)
        if (list_->item(i)->checkState() == Qt::Checked)
            out.push_back(list_->item(i)->data(kIdentifierRole).toString().toStdString());
    return out;
}

void TouchBarCustomizationDialog::setChosenIdentifiers(const std::vector<std::string>& ids) { fill(ids); }

std::string TouchBarCustomizationDialog::labelForIdentifier(const std::string& id) const {
    for (int i = 0; i < list_->count(); ++i)
        if (list_->item(i)->data(kIdentifierRole).toString().toStdString() == id)
            return list_->item(i)->text().toStdString();
    return {};
}

// Changes only the rows. If they still equal the defaults on accept, saveCustomization removes the
// stored key.
void TouchBarCustomizationDialog::useDefaultSet() {
    if (bar_) fill(bar_->defaultItemIdentifiers());
}

void TouchBarCustomizationDialog::accept() {
    if (bar_) {
        const auto chosen = chosenIdentifiers();
        // The order matters: saving writes the choice held by the bar, and the strip's rebuild
        // reads it from there. An empty choice makes the bar fall back to its defaults.
        bar_->setItemIdentifiers(chosen);
        if (defaults_) bar_->saveCustomization(*defaults_);
        if (strip_) strip_->rebuild();
    }
    QDialog::accept();
}

} // namespace orvo::ui
