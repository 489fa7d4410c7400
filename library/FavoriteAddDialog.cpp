/*
 * Shows the favourites lists for one folder and turns button clicks into edits of the Favorites
 * model. Each row carries its list's model index, which selectedList() reads back for the button
 * states and the edits. Adding or removing closes the dialog, while creating a list keeps it open
 * with the new row selected.
 */
#include "library/FavoriteAddDialog.h"

#include "library/Favorites.h"
#include "library/PlainTextItemDelegate.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QPushButton *toolButton(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QStringLiteral("toolBtn"));
    // Push buttons in a QDialog are auto-default, so Enter could otherwise trigger one of them.
    b->setAutoDefault(false);
    return b;
}

} // namespace

FavoriteAddDialog::FavoriteAddDialog(Favorites *favorites, QString folder, QWidget *parent)
    : QDialog(parent), m_favorites(favorites), m_folder(std::move(folder))
{
    // Must run before the rows are filled, or a newly made default list would not appear among
    // them.
    m_favorites->ensureDefaultList();
    setWindowTitle(QStringLiteral("リストに追加"));
    resize(300, 200);

    auto *col = new QVBoxLayout(this);
    col->addWidget(new QLabel(QStringLiteral("どのリストに追加しますか？"), this));

    m_lists = new QListWidget(this);
    m_lists->setObjectName(QStringLiteral("favoriteLists"));
    m_lists->setItemDelegate(new PlainTextItemDelegate(m_lists));
    for (int i = 0; i < m_favorites->count(); ++i) {
        const FavoriteList list = m_favorites->list(i);
        auto *item = new QListWidgetItem(rowText(list.name, int(list.entries.size())));
        item->setData(Qt::UserRole, i);
        m_lists->addItem(item);
    }
    if (m_favorites->isValidIndex(m_favorites->activeIndex()))
        m_lists->setCurrentRow(m_favorites->activeIndex());
    col->addWidget(m_lists);

    m_newList = toolButton(QStringLiteral("＋ 新しいリストを作成"), this);
    col->addWidget(m_newList);

    auto *row = new QHBoxLayout;
    m_add = toolButton(QStringLiteral("追加"), this);
    m_remove = toolButton(QStringLiteral("削除"), this);
    auto *close = toolButton(QStringLiteral("閉じる"), this);
    row->addWidget(m_add);
    row->addWidget(m_remove);
    row->addStretch();
    row->addWidget(close);
    col->addLayout(row);

    connect(m_lists, &QListWidget::currentRowChanged, this, &FavoriteAddDialog::updateButtons);
    connect(m_add, &QPushButton::clicked, this, &FavoriteAddDialog::onAdd);
    connect(m_remove, &QPushButton::clicked, this, &FavoriteAddDialog::onRemove);
    connect(m_newList, &QPushButton::clicked, this, &FavoriteAddDialog::onNewList);
    // Rejecting undoes nothing: a list created in the meantime stays in the model.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // The initial row was selected before the signal was connected, so the buttons have to be set
    // once by hand.
    updateButtons();
}

QString FavoriteAddDialog::rowText(const QString &name, int entries)
{
    // "リスト1" with 3 entries gives "リスト1  (3曲)". All places are filled in one pass, so a "%2"
    // inside a name stays as typed.
    return QStringLiteral("%1  (%2%3)").arg(name, QString::number(entries), QStringLiteral("曲"));
}

int FavoriteAddDialog::selectedList() const
{
    const QListWidgetItem *item = m_lists->currentItem();
    return item ? item->data(Qt::UserRole).toInt() : -1;
}

void FavoriteAddDialog::updateButtons()
{
    const int list = selectedList();
    if (list < 0) {
        m_add->setEnabled(false);
        m_remove->setEnabled(false);
        return;
    }
    const bool held = m_favorites->contains(list, m_folder);
    // A folder the settings file cannot hold is never offered for adding.
    m_add->setEnabled(!held && Favorites::canHold(m_folder));
    m_remove->setEnabled(held);
}

void FavoriteAddDialog::onAdd()
{
    const int list = selectedList();
    // The list becomes active only after a successful add; the dialog closes either way.
    if (m_favorites->isValidIndex(list) && m_favorites->addFolder(list, m_folder))
        m_favorites->setActiveIndex(list);
    accept();
}

void FavoriteAddDialog::onRemove()
{
    m_favorites->removeFolder(selectedList(), m_folder);
    accept();
}

void FavoriteAddDialog::onNewList()
{
    bool ok = false;
    // The suggested name counts one past the present lists, so two lists suggest "リスト3".
    const QString name = QInputDialog::getText(
        this, QStringLiteral("新しいリスト"), QStringLiteral("リスト名を入力してください："),
        QLineEdit::Normal, QStringLiteral("リスト") + QString::number(m_favorites->count() + 1),
        &ok);
    if (!ok || name.isEmpty())
        return;
    const int index = m_favorites->appendList(name);
    if (index < 0)
        return;
    // The name is read back from the model, because appendList() turns line breaks into blanks.
    auto *item = new QListWidgetItem(rowText(m_favorites->list(index).name, 0));
    item->setData(Qt::UserRole, index);
    m_lists->addItem(item);
    // Selected last, once the row holds its index: the change of row calls updateButtons(), which
    // reads that index.
    m_lists->setCurrentItem(item);
}
