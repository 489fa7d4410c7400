/*
 * Builds a modal editor over the favourites model and writes each change straight into it. The
 * model's active index is the only record of which list is shown: the buttons and the entries are
 * redrawn from it, and the actions read it afresh. List buttons are bound to indexes fixed at
 * construction, so they hold only while no list disappears.
 */
#include "library/FavoritesDialog.h"

#include "library/Favorites.h"
#include "library/PlainText.h"
#include "library/PlainTextItemDelegate.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QPushButton *toolButton(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QStringLiteral("toolBtn"));
    // In a QDialog push buttons are auto-default, so Enter would click one of them; off here, so
    // that Enter cannot delete anything.
    b->setAutoDefault(false);
    return b;
}

} // namespace

FavoritesDialog::FavoritesDialog(Favorites *favorites, QWidget *parent)
    : QDialog(parent), m_favorites(favorites)
{
    setWindowTitle(QStringLiteral("お気に入りリスト"));
    resize(480, 420);
    auto *col = new QVBoxLayout(this);

    auto *tabs = new QHBoxLayout;
    for (int i = 0; i < m_favorites->count(); ++i) {
        // List names are free text; buttonText() keeps an "&" in one from turning into a shortcut
        // mark.
        QPushButton *b = toolButton(PlainText::buttonText(m_favorites->list(i).name), this);
        b->setCheckable(true);
        b->setChecked(i == m_favorites->activeIndex());
        // `i` is captured by value, tying the button to its position in the model for the dialog's
        // lifetime.
        connect(b, &QPushButton::clicked, this, [this, i] { selectList(i); });
        tabs->addWidget(b);
        m_listButtons.append(b);
    }
    tabs->addStretch();
    col->addLayout(tabs);

    m_entries = new QListWidget(this);
    m_entries->setObjectName(QStringLiteral("favoriteEntries"));
    m_entries->setItemDelegate(new PlainTextItemDelegate(m_entries));
    col->addWidget(m_entries);

    auto *row = new QHBoxLayout;
    auto *open = toolButton(QStringLiteral("開いて再生"), this);
    auto *remove = toolButton(QStringLiteral("削除"), this);
    auto *rename = toolButton(QStringLiteral("リスト名変更"), this);
    auto *deleteList = toolButton(QStringLiteral("リスト削除"), this);
    auto *close = toolButton(QStringLiteral("閉じる"), this);
    for (QPushButton *b : {open, remove, rename, deleteList})
        row->addWidget(b);
    row->addStretch();
    row->addWidget(close);
    col->addLayout(row);

    connect(open, &QPushButton::clicked, this, &FavoritesDialog::onOpen);
    connect(remove, &QPushButton::clicked, this, &FavoritesDialog::onRemoveEntry);
    connect(rename, &QPushButton::clicked, this, &FavoritesDialog::onRename);
    connect(deleteList, &QPushButton::clicked, this, &FavoritesDialog::onDeleteList);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    fillEntries();
}

void FavoritesDialog::selectList(int list)
{
    m_favorites->setActiveIndex(list);
    // A click has already toggled the checkable button, so clicking the active list's button would
    // leave it unchecked. Setting them all from the model undoes that and keeps one checked.
    for (int i = 0; i < m_listButtons.size(); ++i)
        m_listButtons.at(i)->setChecked(i == m_favorites->activeIndex());
    fillEntries();
}

void FavoritesDialog::fillEntries()
{
    m_entries->clear();
    // A local copy, so the iterators stay valid throughout the loop.
    const FavoriteList list = m_favorites->list(m_favorites->activeIndex());
    for (auto it = list.entries.cbegin(); it != list.entries.cend(); ++it) {
        auto *item = new QListWidgetItem(it.value());
        // The row shows the map's value; its key, the folder, travels in UserRole, where onOpen()
        // and onRemoveEntry() pick it up.
        item->setData(Qt::UserRole, it.key());
        m_entries->addItem(item);
    }
}

void FavoritesDialog::onOpen()
{
    const QListWidgetItem *item = m_entries->currentItem();
    if (!item)
        return;
    // Emitted before accept(), while the item still exists.
    emit openRequested(item->data(Qt::UserRole).toString());
    accept();
}

void FavoritesDialog::onRemoveEntry()
{
    QListWidgetItem *item = m_entries->currentItem();
    const int active = m_favorites->activeIndex();
    if (!item || !m_favorites->isValidIndex(active))
        return;
    m_favorites->removeFolder(active, item->data(Qt::UserRole).toString());
    // Deleting a QListWidgetItem also takes its row out of the widget, so no refill is needed. The
    // folder was read from it first.
    delete item;
}

void FavoritesDialog::onRename()
{
    const int active = m_favorites->activeIndex();
    if (!m_favorites->isValidIndex(active))
        return;
    bool ok = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("リスト名変更"),
                                               QStringLiteral("新しい名前："), QLineEdit::Normal,
                                               m_favorites->list(active).name, &ok);
    // Cancelling and a name the model refuses both leave the button as it was.
    if (!ok || !m_favorites->renameList(active, name))
        return;
    if (active < m_listButtons.size())
        m_listButtons.at(active)->setText(PlainText::buttonText(m_favorites->list(active).name));
}

void FavoritesDialog::onDeleteList()
{
    if (m_favorites->count() <= 1) {
        QMessageBox::warning(this, QStringLiteral("警告"),
                             QStringLiteral("最後のリストは削除できません"));
        return;
    }
    m_favorites->removeList(m_favorites->activeIndex());
    // Later lists have moved down by one: with three lists, after removing list 1 the last button
    // would still ask for index 2 where only 0 and 1 exist. Ending the dialog discards those
    // bindings.
    done(Reopen);
}
