#pragma once

// For the tests of the favourites dialogs: lists built from folder paths and
// what the dialogs' widgets show, read back as plain strings. Header only (the
// support library links neither the widgets nor the library). GUI thread.

#include "library/Favorites.h"

#include <QListWidget>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace FavoritesTesting {

// A list named `name` holding `folders`, each under its display name.
inline FavoriteList list(const QString &name, const QStringList &folders)
{
    FavoriteList l{name, {}};
    for (const QString &f : folders)
        l.entries.insert(f, Favorites::displayName(f));
    return l;
}

// Each row of `w` as "text#user data".
inline QStringList rows(QListWidget *w)
{
    QStringList out;
    for (int i = 0; i < w->count(); ++i)
        out << w->item(i)->text() + QStringLiteral("#") + w->item(i)->data(Qt::UserRole).toString();
    return out;
}

// The first push button under `root` showing `text`, or null.
inline QPushButton *button(QWidget *root, const QString &text)
{
    for (QPushButton *b : root->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace FavoritesTesting
