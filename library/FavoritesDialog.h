#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class Favorites;
class QListWidget;
class QPushButton;

// The "★ リスト" dialog ("お気に入りリスト"): one checkable button per list,
// the active list's entries, and opening, removing, renaming and deleting.
//
// Made by the main window for one modal run and deleted afterwards; GUI thread
// only; needs at least one list. Edits go straight to the Favorites model.
// Loading a folder is the window's: openRequested() asks for it. After a list
// is deleted the dialog ends with the result Reopen and the window opens a
// fresh one.
class FavoritesDialog : public QDialog {
    Q_OBJECT
public:
    enum Result { Reopen = QDialog::Accepted + 1 };

    explicit FavoritesDialog(Favorites *favorites, QWidget *parent = nullptr);

    QList<QPushButton *> listButtons() const { return m_listButtons; }
    QListWidget *entriesWidget() const { return m_entries; }

signals:
    // "開いて再生" on an entry: the window stops, leaves BitPerfect and CD
    // mode and loads `folder`; the dialog closes right after.
    void openRequested(const QString &folder);

private:
    void selectList(int list);
    void fillEntries();
    void onOpen();
    void onRemoveEntry();
    void onRename();
    void onDeleteList();

    Favorites *m_favorites;
    QList<QPushButton *> m_listButtons;
    QListWidget *m_entries = nullptr;
};
