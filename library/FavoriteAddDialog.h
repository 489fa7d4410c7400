#pragma once

#include <QDialog>
#include <QString>

class Favorites;
class QListWidget;
class QPushButton;

// The "★" dialog ("リストに追加"): adds the loaded folder to a favourites list
// or removes it from one, and creates new lists.
//
// Made by the main window for one modal run and deleted afterwards; GUI thread
// only. Edits go straight to the Favorites model, which announces the ones to
// be saved. The constructor creates the default list when none exists.
class FavoriteAddDialog : public QDialog {
    Q_OBJECT
public:
    // `folder` is the loaded folder (not empty).
    FavoriteAddDialog(Favorites *favorites, QString folder, QWidget *parent = nullptr);

    // The row text of a list: name, two blanks, "(<entries>曲)".
    static QString rowText(const QString &name, int entries);

    QListWidget *listWidget() const { return m_lists; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *removeButton() const { return m_remove; }
    QPushButton *newListButton() const { return m_newList; }

private:
    void updateButtons();
    void onAdd();
    void onRemove();
    void onNewList();
    int selectedList() const;  // -1 without a current row

    Favorites *m_favorites;
    QString m_folder;
    QListWidget *m_lists = nullptr;
    QPushButton *m_newList = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_remove = nullptr;
};
