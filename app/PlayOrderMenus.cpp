/*
 * A click opens a menu whose choice goes to the Player, and the button is then redrawn from the
 * Player's mode. Shuffle mode 2 does not say which favourites are in force, so the shuffle
 * button's text is the record of that and is read back when the menu next opens. A favourites
 * choice with folders is completed in a callback once the first folder is listed.
 */
#include "app/PlayOrderMenus.h"

#include "library/Favorites.h"
#include "library/PlainText.h"
#include "player/Player.h"

#include <QAction>
#include <QActionGroup>
#include <QCursor>
#include <QMenu>
#include <QPushButton>

PlayOrderMenus::PlayOrderMenus(QPushButton *shuffle, QPushButton *repeat, Player *player,
                               Favorites *favorites, WindowOps ops, QWidget *window)
    : QObject(window), m_shuffle(shuffle), m_repeat(repeat), m_player(player), m_favorites(favorites),
      m_ops(std::move(ops)), m_window(window)
{
    connect(m_shuffle, &QPushButton::clicked, this, &PlayOrderMenus::onShuffleClicked);
    connect(m_repeat, &QPushButton::clicked, this, &PlayOrderMenus::onRepeatClicked);
}

void PlayOrderMenus::onShuffleClicked()
{
    QMenu menu(m_window);
    auto *group = new QActionGroup(&menu);
    group->setExclusive(true);
    const int mode = m_player->shuffleMode();
    const auto add = [&](const QString &text, bool checked) {
        QAction *a = menu.addAction(text);
        a->setCheckable(true);
        a->setChecked(checked);
        group->addAction(a);
        return a;
    };
    QAction *off = add(QStringLiteral("OFF"), mode == 0);
    QAction *folder = add(QStringLiteral("フォルダ内"), mode == 1);
    QAction *allFavorites = add(QStringLiteral("お気に入り（全リスト）"), false);
    QList<QAction *> lists;
    if (!m_favorites->isEmpty()) {
        menu.addSeparator();
        for (const FavoriteList &list : m_favorites->lists())
            lists.append(add(PlainText::buttonText(list.name), false));
    }
    if (mode == 2) {
        // Which favourites entry is in force is told by the button's text.
        const QString text = m_shuffle->text();
        // These strings must match the labels built after the choice, prefix included: a list
        // shown as "Rock" is found by "⇌ Rock".
        if (text == QStringLiteral("⇌ お気に入り"))
            allFavorites->setChecked(true);
        else
            for (int i = 0; i < lists.size(); ++i)
                if (text == QStringLiteral("⇌ ") + PlainText::buttonText(m_favorites->list(i).name))
                    lists.at(i)->setChecked(true);
    }

    // Null when the menu is dismissed; no branch then runs and the mode stays as it was.
    QAction *chosen = menu.exec(QCursor::pos());
    if (chosen == off) {
        m_player->setShuffleMode(0);
        m_shuffle->setText(QStringLiteral("⇌ Shuffle"));
    } else if (chosen == folder) {
        m_player->setShuffleMode(1);
        m_shuffle->setText(QStringLiteral("⇌ フォルダ内"));
    } else if (chosen) {
        const int listIndex = lists.indexOf(chosen);  // -1: every list
        const QStringList folders = m_favorites->shuffleFolders(listIndex);
        if (listIndex >= 0)
            m_favorites->setActiveIndex(listIndex);
        // The first favourite folder becomes the loaded folder (its picture,
        // the last folder in the settings file); the playlist is then every
        // favourite track in random order, listed as it plays.
        const QString label = listIndex >= 0
            ? QStringLiteral("⇌ ") + PlainText::buttonText(m_favorites->list(listIndex).name)
            : QStringLiteral("⇌ お気に入り");
        // Folders and label are captured by value because the callback may run after this handler
        // and its locals are gone.
        const auto shuffleFavourites = [this, folders, label] {
            m_player->setFavoriteFolders(folders);
            m_player->setShuffleMode(2);
            m_shuffle->setText(label);
            // Read after the folders and the mode are set, so that the window lists what the
            // Player now holds and index 0 is its first entry.
            m_ops.showPlaylist(m_player->entries());
            if (!folders.isEmpty())
                m_player->playIndex(0);
            showShuffleState();
        };
        // Without folders there is nothing to load or play, but mode 2 and the label are still
        // set.
        if (folders.isEmpty())
            shuffleFavourites();
        else
            m_ops.loadFolder(folders.first(), shuffleFavourites);
        // Leaves out the refresh below, since the mode may not have changed yet; the callback does
        // its own.
        return;
    }
    showShuffleState();
}

void PlayOrderMenus::showShuffleState()
{
    // Mode 2 leaves the text alone, as the mode cannot tell which list to name.
    const int mode = m_player->shuffleMode();
    m_shuffle->setChecked(mode != 0);
    if (mode == 0)
        m_shuffle->setText(QStringLiteral("⇌ Shuffle"));
    else if (mode == 1)
        m_shuffle->setText(QStringLiteral("⇌ フォルダ内"));
}

void PlayOrderMenus::onRepeatClicked()
{
    QMenu menu(m_window);
    auto *group = new QActionGroup(&menu);
    group->setExclusive(true);
    const int mode = m_player->repeatMode();
    // The order is the Player's numbering: the third entry carries data 2, which becomes
    // setRepeatMode(2) and shows "↩ 全曲". Reordering the texts would change what each one sets.
    const QString texts[] = {QStringLiteral("OFF"), QStringLiteral("1曲"), QStringLiteral("全曲")};
    for (int i = 0; i < 3; ++i) {
        QAction *a = menu.addAction(texts[i]);
        a->setCheckable(true);
        a->setChecked(mode == i);
        a->setData(i);
        group->addAction(a);
    }
    if (QAction *chosen = menu.exec(QCursor::pos()))
        m_player->setRepeatMode(chosen->data().toInt());
    // Runs after a dismissed menu too, bringing a checked state toggled by the click back in line
    // with the mode.
    showRepeatState();
}

void PlayOrderMenus::showRepeatState()
{
    const int mode = m_player->repeatMode();
    m_repeat->setChecked(mode != 0);
    m_repeat->setText(mode == 1   ? QStringLiteral("↩ 1曲")
                         : mode == 2 ? QStringLiteral("↩ 全曲")
                                     : QStringLiteral("↩ Repeat"));
}
